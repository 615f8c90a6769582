#pragma once

#include "network/Protocol.h"
#include "service/PendingPush.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <optional>
#include <sys/types.h>
#include <QSharedPointer>
#include <QVariantMap>

class Application;
class NetworkClient;
namespace Core {
class ApplicationRegistry;
} // namespace Core
class QDBusServiceWatcher;
class TaskInvokerManager;
struct CallerProcess;

namespace System {
class AppManager;
class PowerManager;
class UserManager;
} // namespace System

/// The logic of the push daemon: keeps the current user's registered applications, carries their
/// registrations to the push server and decides for every push how it reaches its application.
class Service : public QObject, public QDBusContext {
    Q_OBJECT

public:
    /// The waits of the service, in milliseconds.
    struct Timings {
        /// Before a registration that the server could not handle is sent again.
        int registrationRetry = 10000;
        /// The time an announced application has to fetch its pushes before it is launched.
        int notify = 10000;
        /// How long the device stays awake after pushes were fetched.
        int appsWork = 60000;
    };

    /// The bounds on what callers may make the service keep.
    struct Limits {
        /// Registration records one user may own; every record is also a registration at the server.
        int recordsPerUser = 64;
    };

    /// Creates its components, on the system bus, and reads the installed applications from the
    /// application registry.
    explicit Service(QObject *parent = nullptr);
    /// Takes its components ready-made; watches the launcher's name on `bus`. Only applications that
    /// `registry` lists may be registered.
    Service(QSharedPointer<System::PowerManager> powerManager, QSharedPointer<System::UserManager> userManager,
            QSharedPointer<System::AppManager> appManager, QSharedPointer<NetworkClient> networkClient,
            QSharedPointer<TaskInvokerManager> taskInvokerManager, QSharedPointer<Core::ApplicationRegistry> registry,
            const QDBusConnection &bus, const Timings &timings, const Limits &limits, QObject *parent = nullptr);
    ~Service() override;

    /// Why a call for an application's record was refused, where the caller is told.
    enum class Refusal {
        Failed,
        /// The caller is not the application: not its program, or not known.
        NotTheApplication,
    };

    bool start();

    bool registrate(const QString &applicationId, const CallerProcess &caller, Refusal *refusal = nullptr);
    Talvor::PushNotifications::PushList pushNotifications(const QString &applicationId, const CallerProcess &caller);
    /// `caller`: the user whose call asks, none when not known.
    bool isPushSystemReady(std::optional<uid_t> caller = std::nullopt);
    QVariantMap networkConfiguration();
    bool setNetworkConfiguration(const QVariantMap &configuration, std::optional<uid_t> caller = std::nullopt);
    /// False when `uid` may not act as the launcher, or another launcher holds the role.
    bool registrateLauncher(const QString &service, quint32 uid);
    void updateWindowStatus(bool isForeground, const CallerProcess &caller);
    void useApiVersion(const QString &applicationId, int version, const CallerProcess &caller);

public slots:
    void gotPush(const QString &applicationId, const QString &registrationId, const QString &pushId,
                 const Talvor::PushNotifications::Push &push);
    void gotRegistrationResult(const QString &applicationId, const QString &registrationId,
                               Protocol::RegistrationStatus status);
    void activationFailed(const QString &registrationId);
    void allowSleeping();
    void requestApplicationLaunch(const QString &id);
    void newUser(uint user);
    void userRemoved(uint user);
    void applicationRemoved(const QString &application);

signals:
    void PushSystemReadinessChanged(bool isReady);
    void AuthorizationFailed(int reason);

private:
    void connectComponents();
    bool ensureApplication(const QString &applicationId, const CallerProcess &caller, Refusal *refusal = nullptr);
    /// Whether `caller` may add a record for `applicationId`; logs why not.
    bool admitNewRecord(const QString &applicationId, const CallerProcess &caller, Refusal *refusal) const;
    /// The record of `applicationId` that `owner` registered, if any.
    Application *record(const QString &applicationId, quint32 owner) const;
    /// The record a registration result of the server is for: the owner who asked first among those
    /// still waiting, else the record that holds the registration id, else the id's only record.
    Application *registrant(const QString &applicationId, const QString &registrationId);
    void sendRegistration(Application *application, const QString &registrationId);
    void deliverPush(Application *application, const Talvor::PushNotifications::PendingPush &push, int state);
    void retryRegistration(const QString &applicationId, quint32 owner, bool keepRegistrationId);
    void launcherLeft(const QString &service);
    void clearApplications();

    QSharedPointer<System::PowerManager> m_powerManager;
    QSharedPointer<System::UserManager> m_userManager;
    QSharedPointer<System::AppManager> m_appManager;
    QSharedPointer<NetworkClient> m_networkClient;
    QSharedPointer<TaskInvokerManager> m_taskInvokerManager;
    QSharedPointer<Core::ApplicationRegistry> m_registry;
    /// The records by application id, one per owner: the current user's and system users'.
    QMultiHash<QString, Application *> m_applications;
    /// Owners whose registration of an application id waits for the server's answer, oldest first.
    QHash<QString, QList<quint32>> m_registering;
    QDBusServiceWatcher *m_launcherWatcher;
    const Timings m_timings;
    const Limits m_limits;
};
