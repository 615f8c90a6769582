/*
 * Answers the D-Bus calls of the push service by finding out who is calling and then passing the
 * request to Service. Identification ends after the called method has returned, so withCaller()
 * marks the reply as delayed, keeps the call, and sends the handler's message once the caller is
 * known. The network configuration calls go through withPrivilegedCaller(), which adds an access
 * check in front of the handler. What a method returns after starting this is a placeholder that
 * Qt does not send.
 */
#include "service/PushDBusAdaptor.h"

#include "service/CallerProcess.h"
#include "service/Configuration.h"
#include "service/Service.h"

#include <QDBusError>
#include <QLoggingCategory>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>

namespace {

Q_LOGGING_CATEGORY(lcDBus, "push.dbus")

} // namespace

PushDBusAdaptor::PushDBusAdaptor(Service *parent, Caller::BusOptions callers)
    : QDBusAbstractAdaptor(parent)
    , m_callerOptions(std::move(callers))
{
    // The sandbox names a sandboxed caller's application, and a booster's application is in its
    // cgroup line.
    m_callerOptions.askSandbox = true;
    m_callerOptions.read.cgroups = true;
    // Signals of the service that the adaptor declares as well go out on the bus without
    // connections of their own.
    setAutoRelaySignals(true);
}

PushDBusAdaptor::~PushDBusAdaptor() = default;

Service *PushDBusAdaptor::service() const
{
    // The cast holds because the constructor takes nothing but a Service as parent.
    return static_cast<Service *>(parent());
}

void PushDBusAdaptor::withCaller(
    std::function<QDBusMessage(const QDBusMessage &call, const Caller::Identity &caller)> handle)
{
    Service *core = service();
    core->setDelayedReply(true);
    // The message and the connection belong to the call being dispatched and cannot be asked for
    // later, so copies travel with the callback.
    const QDBusMessage call = core->message();
    const QDBusConnection bus = core->connection();
    if (!m_callers)
        m_callers = std::make_unique<Caller::QtBusCallers>(bus, m_callerOptions);
    m_callers->identify(call, this, [bus, call, handle = std::move(handle)](const Caller::Identity &caller) {
        const QDBusMessage reply = handle(call, caller);
        // The handler has run by now, so a call sent without wanting a reply still takes effect.
        if (call.isReplyRequired())
            bus.send(reply);
    });
}

namespace {

std::optional<uid_t> userOf(const Caller::Identity &caller)
{
    // Without facts the uid is not used, so that a log line is not counted against a user who was
    // never established.
    return caller.facts ? std::optional<uid_t>(caller.credentials.uid) : std::nullopt;
}

} // namespace

void PushDBusAdaptor::withPrivilegedCaller(
    std::function<QDBusMessage(const QDBusMessage &call, std::optional<uid_t> user)> handle)
{
    withCaller([handle = std::move(handle)](const QDBusMessage &call, const Caller::Identity &caller) {
        // The handler runs only past this check; everyone else gets AccessDenied, and the log
        // tells a wrong account from a caller that could not be identified.
        if (CallerProcess::isPrivileged(caller))
            return handle(call, userOf(caller));
        Caller::warnAboutCaller(lcDBus(), userOf(caller),
                                QStringLiteral("Refusing %1 of %2: %3")
                                    .arg(call.member(), CallerProcess::of(caller, call.service()).described(),
                                         caller.facts ? QStringLiteral("neither root nor the management account")
                                                      : QString::fromStdString(caller.reason)));
        // A negative pid becomes 0 before the conversion: -1 as a quint32 would read 4294967295.
        return call.createErrorReply(QDBusError::AccessDenied,
                                     QStringLiteral("PID %1 is not allowed to do this action")
                                         .arg(quint32(std::max<pid_t>(caller.credentials.pid, 0))));
    });
}

void PushDBusAdaptor::Registrate(const QString &applicationId)
{
    // Checked before withCaller(), while the call is still being dispatched, so the error can be
    // sent directly.
    if (applicationId.isEmpty()) {
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("ApplicationID is empty"));
        return;
    }
    withCaller([this, applicationId](const QDBusMessage &call, const Caller::Identity &identity) {
        // registrate() changes this only when the caller is not the application's program. Other
        // failures, such as a user at the registration limit, keep Failed and end as "Internal
        // error".
        Service::Refusal refusal = Service::Refusal::Failed;
        if (service()->registrate(applicationId, CallerProcess::of(identity, call.service()), &refusal))
            return call.createReply();
        // A caller that is not the application is told so, not that something broke.
        if (refusal == Service::Refusal::NotTheApplication)
            return call.createErrorReply(QDBusError::AccessDenied,
                                         QStringLiteral("Only the application's own program may register it"));
        return call.createErrorReply(QDBusError::Failed, QStringLiteral("Internal error"));
    });
}

Talvor::PushNotifications::PushList PushDBusAdaptor::GetPushNotifications(const QString &applicationId)
{
    // No delayed reply has been asked for yet, so this empty list is the actual answer.
    if (applicationId.isEmpty())
        return {};
    withCaller([this, applicationId](const QDBusMessage &call, const Caller::Identity &identity) {
        const auto pushes = service()->pushNotifications(applicationId, CallerProcess::of(identity, call.service()));
        return call.createReply(QVariant::fromValue(pushes));
    });
    return {};
}

bool PushDBusAdaptor::CheckPushSystemReadiness()
{
    // Anyone may ask: the caller is known only to count the line the question writes.
    withCaller([this](const QDBusMessage &call, const Caller::Identity &caller) {
        return call.createReply(service()->isPushSystemReady(userOf(caller)));
    });
    return false;
}

bool PushDBusAdaptor::SetNetworkConfiguration(const QVariantMap &configuration)
{
    withPrivilegedCaller([this, configuration](const QDBusMessage &call, std::optional<uid_t> user) {
        // A bad value is answered with InvalidArgs and its reason before anything is written; a
        // false reply means that the values were acceptable but were not stored.
        if (const QString problem = System::Configuration::invalidValue(configuration); !problem.isEmpty()) {
            Caller::logAboutCaller(lcDBus(), QtWarningMsg, user, "Refusing network configuration: %1", {problem});
            return call.createErrorReply(QDBusError::InvalidArgs, problem);
        }
        return call.createReply(service()->setNetworkConfiguration(configuration, user));
    });
    return false;
}

QVariantMap PushDBusAdaptor::GetNetworkConfiguration()
{
    withPrivilegedCaller([this](const QDBusMessage &call, std::optional<uid_t>) {
        // Wrapped in a QVariant so that the whole map is the single argument of the reply.
        return call.createReply(QVariant(service()->networkConfiguration()));
    });
    return {};
}

bool PushDBusAdaptor::RegistrateApplicationLauncher()
{
    withCaller([this](const QDBusMessage &call, const Caller::Identity &caller) {
        // The launcher is known by the unique bus name of its connection, which the bus assigns.
        // Without facts there is no uid to judge, so the call is refused before the service is
        // asked.
        if (!caller.facts || !service()->registrateLauncher(call.service(), caller.credentials.uid))
            return call.createErrorReply(
                QDBusError::AccessDenied,
                QStringLiteral("%1 may not register as the application launcher").arg(call.service()));
        return call.createReply(true);
    });
    return false;
}

void PushDBusAdaptor::UpdateWindowStatus(bool isForeground)
{
    withCaller([this, isForeground](const QDBusMessage &call, const Caller::Identity &identity) {
        service()->updateWindowStatus(isForeground, CallerProcess::of(identity, call.service()));
        return call.createReply();
    });
}

void PushDBusAdaptor::UseAPIVersion(const QString &applicationId, int version)
{
    if (applicationId.isEmpty()) {
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("ApplicationID is empty"));
        return;
    }
    withCaller([this, applicationId, version](const QDBusMessage &call, const Caller::Identity &identity) {
        // The service returns no result here, so a refused caller gets the same empty reply as an
        // accepted one; the refusal is only logged.
        service()->useApiVersion(applicationId, version, CallerProcess::of(identity, call.service()));
        return call.createReply();
    });
}
