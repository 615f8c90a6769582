#include "HooksDBusInterface.h"

#include "Controller.h"

#include "common/DisplayText.h"
#include "common/Log.h"

#include <sdbus-c++/Message.h>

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
    admitPackageManager(packageId);
    // The controller takes only a well-formed application id, so no id can reach outside its store.
    m_controller.removeCompletedOperations(packageId);
}

void DBusInterface::admitPackageManager(const std::string &packageId)
{
    // Every client of the session may call the store, but a removal hook deletes an application's
    // records in every home: only the package manager that removed the package may ask for that.
    // Both the caller's credentials and the package manager's process come from the bus daemons.
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    std::string refusal = "no message";
    if (message != nullptr) {
        try {
            const uid_t uid = message->getCredsUid();
            const pid_t pid = message->getCredsPid();
            if (uid == 0 && pid == m_controller.packageManagerPid())
                return;
            refusal = "uid " + std::to_string(uid) + ", pid " + std::to_string(pid) + ", not the package manager";
        } catch (const std::exception &error) {
            refusal = error.what();
        }
    }
    Common::Log(Common::LogLevel::Warning)
        << "Refusing OnRemove of \"" << Common::displayText(packageId) << "\" from "
        << (message ? message->getSender() : std::string()) << ": " << Common::displayText(refusal);
    throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "Only the package manager may call OnRemove");
}

} // namespace Daemon::PKM::Hooks
