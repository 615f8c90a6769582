#include "dbus/application/DBusInterface.h"

#include "dbus/Handler.h"

#include <memory>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

namespace Setguard::DBus::Application {

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, std::string applicationId,
                             IController &controller, Core::IUserManager &users, Caller::SdbusCallers &callers)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_controller(&controller)
    , m_users(&users)
    , m_callers(&callers)
    , m_applicationId(std::move(applicationId))
{
    markActive();
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    unregisterAdaptor();
}

template <typename... Results, typename Work>
void DBusInterface::whenAdmitted(sdbus::Result<Results...> &&result, Work work)
{
    markActive();
    const auto *message = getObject().getCurrentlyProcessedMessage();
    // The object may go (its package removed) before the caller is known: the answer needs none of
    // it but the controller and the user manager, which outlive every object.
    auto reply = std::make_shared<sdbus::Result<Results...>>(std::move(result));
    m_callers->identify(message ? message->getSender() : std::string(), [reply, work = std::move(work), users = m_users,
                                                                         applicationId = m_applicationId](
                                                                            const Caller::Identity &caller) {
        const uid_t uid = caller.credentials.uid;
        answerCall(*reply, uid == Caller::InvalidUid ? std::nullopt : std::optional<uid_t>(uid),
                   [&] { return work(admitApplicationCaller(caller, applicationId, *users)); });
    });
}

void DBusInterface::GetConfiguration(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result)
{
    // The values read and changed are the current user's, so only that user's application and its
    // privileged programs may reach them; root stands for the system's own tools. An admitted
    // user's call then works on that user's own values, so that a switch of users after the check
    // serves nobody another user's.
    whenAdmitted(std::move(result), [controller = m_controller, id = m_applicationId](std::optional<uid_t> user) {
        return encodeConfig(controller->getConfiguration(id, user));
    });
}

void DBusInterface::ChangeConfiguration(sdbus::Result<> &&result, std::map<std::string, sdbus::Variant> configuration)
{
    whenAdmitted(std::move(result), [controller = m_controller, id = m_applicationId,
                                     configuration = std::move(configuration)](std::optional<uid_t> user) {
        controller->changeConfiguration(id, user, decodeConfig(configuration, Types::Reason::SetByUser));
    });
}

} // namespace Setguard::DBus::Application
