#include "DeviceManager.h"
#include "Log.h"
#include "Whitelist.h"

#include <array>
#include <exception>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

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

    // Devices come from udev discovery; until it runs the allow-lists are served as they are.
    // The daemon has no orderly stop of its own: a termination signal ends it.
    for (;;)
        ::pause();
}
