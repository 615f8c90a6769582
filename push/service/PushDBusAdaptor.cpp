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

CallerProcess PushDBusAdaptor::caller() const
{
    return CallerProcess(callerPid(), service()->message().service(), service()->connection(), m_procRoot);
}

void PushDBusAdaptor::Registrate(const QString &applicationId)
{
    if (applicationId.isEmpty()) {
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("ApplicationID is empty"));
        return;
    }
    if (!service()->registrate(applicationId, caller()))
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("Internal error"));
}

Talvor::PushNotifications::PushList PushDBusAdaptor::GetPushNotifications(const QString &applicationId)
{
    if (applicationId.isEmpty())
        return {};
    return service()->pushNotifications(applicationId, caller());
}

bool PushDBusAdaptor::CheckPushSystemReadiness()
{
    return service()->isPushSystemReady();
}

bool PushDBusAdaptor::allowConfigurationAccess()
{
    const qint32 pid = callerPid();
    if (CallerProcess::isPrivilegedCaller(pid, m_procRoot))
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
    service()->updateWindowStatus(isForeground, caller());
}

void PushDBusAdaptor::UseAPIVersion(const QString &applicationId, int version)
{
    if (applicationId.isEmpty()) {
        service()->sendErrorReply(QDBusError::Failed, QStringLiteral("ApplicationID is empty"));
        return;
    }
    service()->useApiVersion(applicationId, version, caller());
}
