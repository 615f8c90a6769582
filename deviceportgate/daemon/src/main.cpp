#include "DeviceAdaptors.h"
#include "DeviceDiscovery.h"
#include "DeviceFactory.h"
#include "DeviceManager.h"
#include "Log.h"
#include "Whitelist.h"

#include <array>
#include <exception>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

using namespace DevicePortgate;

namespace {

constexpr const char *ServiceName = "ru.talvoros.DevicePortgate1";
constexpr const char *ObjectRoot = "/ru/talvoros/DevicePortgate1";

struct Published {
    DeviceSubsystem subsystem;
    const char *path;
};
constexpr std::array<Published, 3> Subsystems = {
    {{DeviceSubsystem::Usb, "/Usb"}, {DeviceSubsystem::Uvc, "/Uvc"}, {DeviceSubsystem::UsbSerial, "/Serial"}}};

} // namespace

int main()
{
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSystemBusConnection(ServiceName);
    } catch (const std::exception &error) {
        logError(std::string("Couldn't own ") + ServiceName + " on the system bus: " + error.what());
        return 1;
    }
    // Every Open asks the user manager for the current user while the thread that serves the daemon's
    // connection waits: the question goes over a connection of its own, made once for the daemon's life.
    std::unique_ptr<sdbus::IConnection> userManagerConnection;
    std::unique_ptr<sdbus::IProxy> userManager;
    try {
        userManagerConnection = sdbus::createSystemBusConnection();
        userManager = sdbus::createProxy(*userManagerConnection, "org.kestraneos.usermanager", "/");
    } catch (const std::exception &error) {
        logError(std::string("Couldn't connect to the system bus: ") + error.what());
        return 1;
    }
    DaemonMutex mutex;
    std::array<std::unique_ptr<Whitelist>, 3> whitelists;
    for (std::size_t i = 0; i < Subsystems.size(); ++i)
        whitelists[i] = std::make_unique<Whitelist>(Subsystems[i].subsystem, mutex);
    auto manager = std::make_unique<DeviceManager>(mutex);
    connection->enterEventLoopAsync();

    for (auto &whitelist : whitelists)
        whitelist->setListener(manager.get());
    for (auto &whitelist : whitelists)
        whitelist->restore();
    for (std::size_t i = 0; i < Subsystems.size(); ++i)
        whitelists[i]->registerAdaptor(*connection, std::string(ObjectRoot) + Subsystems[i].path);

    // Clients find the devices through these before the first device appears; the allow-list objects on the same paths
    // come first, so that a path on the bus means the saved state is in force.
    std::vector<std::unique_ptr<DeviceObjectManager>> objectManagers;
    for (const auto &published : Subsystems)
        objectManagers.push_back(
            std::make_unique<DeviceObjectManager>(*connection, std::string(ObjectRoot) + published.path));
    DeviceFactory factory(*connection, *userManager, *manager, *whitelists[0], *whitelists[1], *whitelists[2]);
    DeviceDiscovery discovery(*manager, factory);
    discovery.enumerateDevices();
    // Returns only when udev cannot be watched; otherwise a termination signal ends the daemon.
    discovery.monitorDevices();

    connection->leaveEventLoop();
    manager.reset();
    objectManagers.clear();
    return 0;
}
