#include "HooksDBusInterface.h"

#include "Controller.h"

#include "common/Log.h"

namespace Daemon::PKM::Hooks {

DBusInterface::DBusInterface(sdbus::IConnection &connection, sdbus::ObjectPath path, Core::Controller &controller)
    : AdaptorInterfaces(connection, std::move(path))
    , m_controller(controller)
{
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    try {
        unregisterAdaptor();
    } catch (const sdbus::Error &error) {
        Common::Log(Common::LogLevel::Warning) << error.getMessage();
        Common::Log(Common::LogLevel::Warning) << "Couldn't unregister adaptor for the ru.zyl.PKM.Hooks dbus interface";
    }
}

void DBusInterface::OnRemove(const std::string &packageId)
{
    // The controller takes only a well-formed application id, so no id can reach outside its store.
    m_controller.removeCompletedOperations(packageId);
}

} // namespace Daemon::PKM::Hooks
