#include "service/PushDBusAdaptor.h"

#include "service/CallerProcess.h"
#include "service/Configuration.h"
#include "service/Service.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcDBus, "push.dbus")

} // namespace

PushDBusAdaptor::PushDBusAdaptor(Service *parent, const QString &procRoot)
    : QDBusAbstractAdaptor(parent)
    , m_procRoot(procRoot)
{
    setAutoRelaySignals(true);
}

PushDBusAdaptor::~PushDBusAdaptor() = default;

Service *PushDBusAdaptor::service() const
{
    return static_cast<Service *>(parent());
}

qint32 PushDBusAdaptor::callerPid() const
{
    const QDBusReply<uint> pid = service()->connection().interface()->servicePid(service()->message().service());
    return pid.isValid() ? qint32(pid.value()) : 0;
}

void PushDBusAdaptor::withCaller(
    std::function<QDBusMessage(const QDBusMessage &call, const CallerProcess &caller)> handle)
{
    Service *core = service();
    core->setDelayedReply(true);
    const QDBusMessage call = core->message();
    const QDBusConnection bus = core->connection();
    CallerProcess::identify(
        callerPid(), call.service(), bus, this,
        [bus, call, handle = std::move(handle)](const CallerProcess &caller) {
            const QDBusMessage reply = handle(call, caller);
            if (call.isReplyRequired())
                bus.send(reply);
        },
        m_procRoot);
}

void PushDBusAdaptor::Registrate(const QString &applicationId)
{
    if (applicationId.isEmpty()) {
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("ApplicationID is empty"));
        return;
    }
    withCaller([this, applicationId](const QDBusMessage &call, const CallerProcess &caller) {
        if (!service()->registrate(applicationId, caller))
            return call.createErrorReply(QDBusError::Failed, QStringLiteral("Internal error"));
        return call.createReply();
    });
}

Talvor::PushNotifications::PushList PushDBusAdaptor::GetPushNotifications(const QString &applicationId)
{
    if (applicationId.isEmpty())
        return {};
    withCaller([this, applicationId](const QDBusMessage &call, const CallerProcess &caller) {
        return call.createReply(QVariant::fromValue(service()->pushNotifications(applicationId, caller)));
    });
    return {};
}

bool PushDBusAdaptor::CheckPushSystemReadiness()
{
    return service()->isPushSystemReady();
}

bool PushDBusAdaptor::allowConfigurationAccess()
{
    const qint32 pid = callerPid();
    const QDBusReply<uint> uid = service()->connection().interface()->serviceUid(service()->message().service());
    if (CallerProcess::isPrivilegedCaller(pid, uid.isValid() ? uid.value() : CallerProcess::InvalidUid, m_procRoot))
        return true;
    service()->sendErrorReply(QDBusError::AccessDenied,
                              QStringLiteral("PID %1 is not allowed to do this action").arg(quint32(pid)));
    return false;
}

bool PushDBusAdaptor::SetNetworkConfiguration(const QVariantMap &configuration)
{
    if (!allowConfigurationAccess())
        return false;
    if (const QString problem = System::Configuration::invalidValue(configuration); !problem.isEmpty()) {
        qCWarning(lcDBus).noquote() << "Refusing network configuration:" << problem;
        service()->sendErrorReply(QDBusError::InvalidArgs, problem);
        return false;
    }
    return service()->setNetworkConfiguration(configuration);
}

QVariantMap PushDBusAdaptor::GetNetworkConfiguration()
{
    if (!allowConfigurationAccess())
        return {};
    return service()->networkConfiguration();
}

bool PushDBusAdaptor::RegistrateApplicationLauncher()
{
    const QString sender = service()->message().service();
    const QDBusReply<uint> uid = service()->connection().interface()->serviceUid(sender);
    if (!uid.isValid() || !service()->registrateLauncher(sender, uid.value())) {
        service()->sendErrorReply(QDBusError::AccessDenied,
                                  QStringLiteral("%1 may not register as the application launcher").arg(sender));
        return false;
    }
    return true;
}

void PushDBusAdaptor::UpdateWindowStatus(bool isForeground)
{
    withCaller([this, isForeground](const QDBusMessage &call, const CallerProcess &caller) {
        service()->updateWindowStatus(isForeground, caller);
        return call.createReply();
    });
}

void PushDBusAdaptor::UseAPIVersion(const QString &applicationId, int version)
{
    if (applicationId.isEmpty()) {
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("ApplicationID is empty"));
        return;
    }
    withCaller([this, applicationId, version](const QDBusMessage &call, const CallerProcess &caller) {
        service()->useApiVersion(applicationId, version, caller);
        return call.createReply();
    });
}
