/*
 * Runs the store daemon: claims the bus name, builds the controller and the D-Bus objects on one
 * connection, then serves calls until the event loop ends. A standard exception from setup or from
 * the loop is logged and ends the process with exit code 1.
 */
#include "Controller.h"
#include "HooksDBusInterface.h"
#include "MarketDBusInterface.h"

#include "common/Log.h"

#include <caller/SdbusCallers.h>
#include <exception>
#include <sdbus-c++/sdbus-c++.h>

namespace {

constexpr const char *ServiceName = "ru.zyl.Market";
constexpr const char *RuntimeManagerName = "ru.zyl.Launchwright";

} // namespace

int main()
{
    try {
        // Claims the name before anything else is built, so a second daemon throws here without
        // ever creating a controller.
        auto connection = sdbus::createSessionBusConnection(ServiceName);
        auto control = sdbus::createProxy(*connection, RuntimeManagerName, "/ru/zyl/Launchwright/Control1");
        auto intents = sdbus::createProxy(*connection, RuntimeManagerName, "/ru/zyl/Launchwright/Intents1");
        Core::Controller controller(std::move(intents), std::move(control));
        // Gone before the controller, whose destruction still reports the operations it fails.
        Caller::SdbusCallers callers(*connection);
        Daemon::PKM::Hooks::DBusInterface hooks(*connection, "/ru/zyl/PKM/Hooks", controller, callers);
        Daemon::Market::DBusInterface store(*connection, "/ru/zyl/Market", controller);
        connection->enterEventLoop();
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Error) << "Couldn't register service: " << ServiceName;
        Common::Log(Common::LogLevel::Error) << error.what();
        return 1;
    }
    return 0;
}
