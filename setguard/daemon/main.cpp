#include "core/Configuration.h"
#include "core/ConfigManager.h"
#include "core/DBusUserManager.h"
#include "core/Error.h"
#include "core/Mediator.h"
#include "core/TimedConnection.h"
#include "dbus/application/ObjectRegistry.h"

#include <common/Log.h>
#include <exception>
#include <sdbus-c++/sdbus-c++.h>

namespace {

constexpr const char *ServiceName = "ru.zyl.Setguard";
constexpr unsigned long IdleTimeoutSeconds = 5;

} // namespace

int main()
{
    using namespace Setguard::Core;
    try {
        auto connection =
            std::make_unique<TimedConnection>(sdbus::createSystemBusConnection(ServiceName), IdleTimeoutSeconds);
        auto configuration = std::make_shared<Configuration>();
        auto users = std::make_shared<DBusUserManager>(connection->connection());
        auto configManager = std::make_unique<ConfigManager>(std::move(configuration), std::move(users));
        Mediator mediator(std::move(connection), std::move(configManager),
                          [](TimedConnection &timed, Setguard::DBus::Application::IController &controller,
                             const std::vector<std::string> &applications) {
                              return std::make_unique<Setguard::DBus::Application::ObjectRegistry>(timed, controller,
                                                                                                  applications);
                          });
        mediator.run();
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "Couldn't create service " << ServiceName << ": " << e.what();
        return 1;
    }
    return 0;
}
