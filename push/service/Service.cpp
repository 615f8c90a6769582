/*
 * Connects applications, the push server's client, the launcher and the power manager around the
 * loaded application records. A registration goes from registrate() to the network client, and its
 * answer returns to gotRegistrationResult(), which stores the id and signals the application. A
 * push enters at gotPush(), waits in its record through deliverPush(), and is confirmed when the
 * application fetches it with pushNotifications(). m_applications owns the records and may hold
 * one id for several users, so lookups need the owner or the registration id as well. A switch to
 * another regular user replaces all records and restarts the client.
 */
#include "service/Service.h"

#include "network/NetworkClient.h"
#include "service/AppManager.h"
#include "service/Application.h"
#include "service/CallerProcess.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"
#include "service/TaskInvokerManager.h"
#include "service/UserManager.h"

#include <Core/ApplicationId.h>
#include <Core/ApplicationRegistry.h>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <caller/QtCallerLog.h>

using Caller::shownText;
using Talvor::PushNotifications::PendingPush;
using Talvor::PushNotifications::Push;
using Talvor::PushNotifications::PushList;

namespace {

Q_LOGGING_CATEGORY(lcService, "push.service")

std::optional<uid_t> userOf(const CallerProcess &caller)
{
    // An unknown uid becomes no user at all, so that the log helpers do not take the marker value
    // for a real account.
    if (caller.uid == CallerProcess::InvalidUid)
        return std::nullopt;
    return caller.uid;
}

} // namespace

Service::Service(QObject *parent)
    : QObject(parent)
    , m_launcherWatcher(nullptr)
    , m_timings()
{
    // Created in this order and released in the reverse one (members are destroyed bottom-up).
    m_powerManager = QSharedPointer<System::PowerManager>::create(this);
    m_userManager = QSharedPointer<System::UserManager>::create(this);
    m_appManager = QSharedPointer<System::AppManager>::create(this);
    m_networkClient = QSharedPointer<NetworkClient>::create(this);
    m_taskInvokerManager = QSharedPointer<TaskInvokerManager>::create(this);
    m_registry = QSharedPointer<Core::ApplicationRegistry>::create();
    // Watches no name yet; registrateLauncher() sets the one to watch.
    m_launcherWatcher = new QDBusServiceWatcher(QString(), QDBusConnection::systemBus(),
                                                QDBusServiceWatcher::WatchForUnregistration, this);
    // Comes last because it connects to every component and to the watcher, which must exist by
    // then.
    connectComponents();
}

Service::Service(QSharedPointer<System::PowerManager> powerManager, QSharedPointer<System::UserManager> userManager,
                 QSharedPointer<System::AppManager> appManager, QSharedPointer<NetworkClient> networkClient,
                 QSharedPointer<TaskInvokerManager> taskInvokerManager,
                 QSharedPointer<Core::ApplicationRegistry> registry, const QDBusConnection &bus, const Timings &timings,
                 const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_powerManager(std::move(powerManager))
    , m_userManager(std::move(userManager))
    , m_appManager(std::move(appManager))
    , m_networkClient(std::move(networkClient))
    , m_taskInvokerManager(std::move(taskInvokerManager))
    , m_registry(std::move(registry))
    , m_launcherWatcher(new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this))
    , m_timings(timings)
    , m_limits(limits)
{
    connectComponents();
}

Service::~Service()
{
    // The container holds plain pointers and would not free the records itself.
    clearApplications();
    // The components are Qt children too: released here, in the reverse order of creation, each
    // leaves its parent before QObject would delete it a second time.
    m_taskInvokerManager.reset();
    m_networkClient.reset();
    m_appManager.reset();
    m_userManager.reset();
    m_powerManager.reset();
}

void Service::connectComponents()
{
    connect(m_userManager.data(), &System::UserManager::userWasChanged, this, &Service::newUser);
    connect(m_userManager.data(), &System::UserManager::userWasRemoved, this, &Service::userRemoved);
    connect(m_appManager.data(), &System::AppManager::applicationRemoved, this, &Service::applicationRemoved);
    connect(m_powerManager.data(), &System::PowerManager::appsWorkTimeout, this, &Service::allowSleeping);
    connect(m_powerManager.data(), &System::PowerManager::appNotifyTimeout, this, &Service::requestApplicationLaunch);
    connect(m_networkClient.data(), &NetworkClient::registrationResult, this, &Service::gotRegistrationResult);
    connect(m_networkClient.data(), &NetworkClient::push, this, &Service::gotPush);
    connect(m_networkClient.data(), &NetworkClient::activationFailed, this, &Service::activationFailed);
    connect(m_networkClient.data(), &NetworkClient::readinessChanged, this, &Service::PushSystemReadinessChanged);
    connect(m_networkClient.data(), &NetworkClient::authorizationError, this, &Service::AuthorizationFailed);
    connect(m_launcherWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &Service::launcherLeft);
}

void Service::clearApplications()
{
    qDeleteAll(m_applications);
    m_applications.clear();
    // The queues name owners whose records are now gone. An answer that still arrives is matched
    // by registrant() without them.
    m_registering.clear();
}

bool Service::start()
{
    // Loading and registering records both need the storage, so a failure here stops the start
    // before any component is initialised.
    if (!Application::initializeStorage())
        return false;
    m_userManager->initialize();
    const quint32 user = m_userManager->currentUser();
    // With no regular user logged in, the network client stays stopped until userWasChanged brings
    // one.
    if (user >= System::UserManager::firstUserId())
        newUser(user);
    m_taskInvokerManager->initialize();
    return true;
}

// Finds the record of one owner among those sharing an id. Equal keys lie next to each other, so
// the walk starts at the first and ends where the key changes. With "mail" held by users 100000
// and 100001, asking for 100001 passes over the first and returns the second; null means that this
// owner has none.
Application *Service::record(const QString &applicationId, quint32 owner) const
{
    for (auto it = m_applications.constFind(applicationId); it != m_applications.cend() && it.key() == applicationId;
         ++it)
        if ((*it)->ownerId() == owner)
            return *it;
    return nullptr;
}

// Decides whether a caller without a record may get one: the application must be installed, the
// caller must run its program, and the user must be below the limit. Only a failed program check
// sets `refusal`; the other two leave the value the caller put there.
bool Service::admitNewRecord(const QString &applicationId, const CallerProcess &caller, Refusal *refusal) const
{
    const Core::ApplicationId id(applicationId);
    if (m_registry->desktopFile(id).isEmpty()) {
        Caller::warnAboutCaller(lcService(), userOf(caller),
                                QStringLiteral("Refusing %1 of %2: no such application is installed")
                                    .arg(shownText(applicationId), caller.described()));
        return false;
    }
    // Only the application's own program may open its record: any other process of the user could
    // otherwise take the id first and read its pushes.
    const QString program = m_registry->launchData(id).program();
    // An application whose launch data names no program is refused too, since there is nothing to
    // compare the caller with.
    if (program.isEmpty() || caller.executable != program) {
        Caller::warnAboutCaller(lcService(), userOf(caller),
                                QStringLiteral("Refusing %1 of %2: not the application's program %3")
                                    .arg(shownText(applicationId), caller.described(), program));
        if (refusal)
            *refusal = Refusal::NotTheApplication;
        return false;
    }
    const int owned = Application::countOwned(caller.uid);
    // A negative count also refuses, so the limit cannot be passed when the number is unknown.
    // With a limit of 3, a user with 2 records gets another and a user with 3 does not.
    if (owned < 0 || owned >= m_limits.recordsPerUser) {
        Caller::warnAboutCaller(
            lcService(), userOf(caller),
            QStringLiteral("Refusing %1 of %2: the user has %3 registrations, the most one user may have is %4")
                .arg(shownText(applicationId), caller.described())
                .arg(owned)
                .arg(m_limits.recordsPerUser));
        return false;
    }
    return true;
}

// Finds the caller's record or creates it, and refreshes its bus name. After true, callers use
// record(applicationId, caller.uid) without a null check, so each path that returns true must
// leave that record in m_applications.
bool Service::ensureApplication(const QString &applicationId, const CallerProcess &caller, Refusal *refusal)
{
    // Without both a user and an executable the caller cannot be matched against any record.
    if (!caller.isIdentified()) {
        Caller::warnAboutCaller(lcService(), userOf(caller),
                                QStringLiteral("Refusing unidentified caller %1 for %2: %3")
                                    .arg(caller.described(), shownText(applicationId), shownText(caller.refusal)));
        if (refusal)
            *refusal = Refusal::NotTheApplication;
        return false;
    }
    // Each user has records of its own: another user's registration of the same id does not get
    // in the way, and is not reached from here.
    if (auto *application = record(applicationId, caller.uid)) {
        // The same user is not enough: another program of that user must not take over the
        // registration or read its pushes.
        if (application->executable() != caller.executable) {
            Caller::warnAboutCaller(lcService(), userOf(caller),
                                    QStringLiteral("Refusing %1 for %2, which is registered for %3")
                                        .arg(caller.described(), shownText(applicationId), application->executable()));
            if (refusal)
                *refusal = Refusal::NotTheApplication;
            return false;
        }
        // Signals are sent to this bus name, and a restarted program has a new one, so each
        // accepted call renews it.
        application->setService(caller.service);
        return true;
    }
    if (!admitNewRecord(applicationId, caller, refusal))
        return false;
    auto *application = new Application(applicationId, caller);
    // The record is not in the container yet, so it must be deleted here. `refusal` is left alone,
    // which makes this a general failure.
    if (!application->isValid()) {
        delete application;
        return false;
    }
    application->setService(caller.service);
    m_applications.insert(applicationId, application);
    return true;
}

// True means only that the request was passed to the network client. The outcome arrives later in
// gotRegistrationResult() and reaches the application as a signal.
bool Service::registrate(const QString &applicationId, const CallerProcess &caller, Refusal *refusal)
{
    Caller::logAboutCaller(lcService(), QtInfoMsg, userOf(caller), "Application %1 requesting registration",
                           {applicationId});
    if (!ensureApplication(applicationId, caller, refusal))
        return false;
    auto *application = record(applicationId, caller.uid);
    sendRegistration(application, application->registrationId());
    return true;
}

void Service::sendRegistration(Application *application, const QString &registrationId)
{
    // The server answers by application id alone; the queue tells whose registration it answers.
    auto &waiting = m_registering[application->applicationId()];
    // An owner waits once, however often it asks. If user 100000 registers twice, the first answer
    // takes it from the queue, and the second finds the queue empty and is matched by
    // registrant()'s fallback.
    if (!waiting.contains(application->ownerId()))
        waiting.append(application->ownerId());
    m_networkClient->registrate(application->applicationId(), registrationId);
}

// Finds the record that an answer from the server belongs to. Answers are matched to waiting
// owners in the order of the requests; when nobody waits, the registration id decides, and after
// that a sole record with this application id. Null means that the answer cannot be assigned, and
// it is then dropped.
Application *Service::registrant(const QString &applicationId, const QString &registrationId)
{
    auto waiting = m_registering.find(applicationId);
    while (waiting != m_registering.end() && !waiting->isEmpty()) {
        // Owners whose record has gone since they asked are taken out and skipped.
        if (auto *application = record(applicationId, waiting->takeFirst()))
            return application;
    }
    // Returning from the loop can leave an empty queue behind; a later answer for the same id
    // removes it here.
    if (waiting != m_registering.end() && waiting->isEmpty())
        m_registering.erase(waiting);
    const auto candidates = m_applications.values(applicationId);
    // An empty id must not match, or the answer would go to any record that has no registration
    // yet.
    for (auto *application : candidates)
        if (!registrationId.isEmpty() && application->registrationId() == registrationId)
            return application;
    // One record leaves no doubt; with two or more, a guess could hand one user's registration to
    // another.
    return candidates.size() == 1 ? candidates.first() : nullptr;
}

PushList Service::pushNotifications(const QString &applicationId, const CallerProcess &caller)
{
    Caller::logAboutCaller(lcService(), QtInfoMsg, userOf(caller), "Application %1 requesting push notifications",
                           {applicationId});
    // Asking for pushes does not register: an id without a record has none, and gets no row.
    if (!record(applicationId, caller.uid) || !ensureApplication(applicationId, caller))
        return {};
    auto *application = record(applicationId, caller.uid);
    // For an application without a task, this fetch is what the notify timer was waiting for.
    // Stopping it keeps requestApplicationLaunch() from launching the application.
    if (!m_taskInvokerManager->hasTask(application->name()))
        m_powerManager->stopNotifyTimer(applicationId);
    PushList pushes;
    for (const auto &pending : application->takePendingPushes()) {
        // The server gets its confirmation only now that the application collects the push, not
        // when the push arrived.
        m_networkClient->confirmPush(pending.pushId, true);
        pushes.append(pending.push);
    }
    // Gives the application time to work on the pushes before allowSleeping() releases the device.
    // An empty fetch starts no timer.
    if (!pushes.isEmpty())
        m_powerManager->startAppsWorkTimer(m_timings.appsWork);
    return pushes;
}

bool Service::isPushSystemReady(std::optional<uid_t> caller)
{
    Caller::logAboutCaller(lcService(), QtInfoMsg, caller, "Application requesting push system ready check");
    return m_networkClient->state() == NetworkClient::ReadyState;
}

QVariantMap Service::networkConfiguration()
{
    return m_networkClient->configuration().toVariantMap();
}

bool Service::setNetworkConfiguration(const QVariantMap &configuration, std::optional<uid_t> caller)
{
    Caller::logAboutCaller(lcService(), QtInfoMsg, caller, "Got new configuration");
    const bool updated = m_networkClient->configuration().update(configuration);
    // Only a successful write restarts the client; otherwise the present connection goes on
    // undisturbed.
    if (updated)
        m_networkClient->restart();
    return updated;
}

bool Service::registrateLauncher(const QString &service, quint32 uid)
{
    // Only root and the user now active may provide the launcher, as it starts applications on the
    // service's behalf.
    if (uid != 0 && uid != m_userManager->currentUser()) {
        Caller::warnAboutCaller(lcService(), uid,
                                QStringLiteral("Refusing launcher %1 of user %2").arg(service).arg(uid));
        return false;
    }
    const QString current = m_appManager->launcher();
    // The first launcher keeps the role until it leaves the bus. The same connection may register
    // again, which changes nothing.
    if (!current.isEmpty() && current != service) {
        Caller::warnAboutCaller(lcService(), uid,
                                QStringLiteral("Refusing launcher %1 while %2 holds the role").arg(service, current));
        return false;
    }
    m_appManager->setLauncher(service);
    // Replaces the watched name, so that launcherLeft() frees the role even when the launcher ends
    // without notice.
    m_launcherWatcher->setWatchedServices({service});
    return true;
}

void Service::launcherLeft(const QString &service)
{
    // A late notice about an earlier launcher must not take the role from the present one.
    if (service != m_appManager->launcher())
        return;
    qCInfo(lcService) << "Launcher" << service << "left the bus";
    m_appManager->setLauncher(QString());
    m_launcherWatcher->setWatchedServices({});
}

void Service::updateWindowStatus(bool isForeground, const CallerProcess &caller)
{
    if (!caller.isIdentified())
        return;
    // The call carries no application id, so the window is reported under the name of the caller's
    // executable, with its pid and user.
    m_appManager->setWindowStatus(caller.executableName(), caller.pid, caller.uid, isForeground);
}

void Service::useApiVersion(const QString &applicationId, int version, const CallerProcess &caller)
{
    Caller::logAboutCaller(lcService(), QtInfoMsg, userOf(caller), "Application %1 requests to use api version %2",
                           {applicationId, QString::number(version)});
    // Unlike pushNotifications(), this may create a record for a caller that has none, though it
    // sends no registration to the server.
    if (!ensureApplication(applicationId, caller))
        return;
    record(applicationId, caller.uid)->setApiVersion(version);
}

// Chooses between showing a push as a notification and handing it to the application. For a
// background application with PublishNotification, a title alone is shown and confirmed at once, a
// title with data is shown and also delivered, and data alone is only delivered.
void Service::gotPush(const QString &applicationId, const QString &registrationId, const QString &pushId,
                      const Push &push)
{
    qCDebug(lcService) << "Push notification for" << applicationId << "(id" << pushId << ")";
    Application *application = nullptr;
    // Several users may have this application, so the registration id picks the record. Without a
    // match the push ends here and is not confirmed.
    for (auto it = m_applications.constFind(applicationId); it != m_applications.cend() && it.key() == applicationId;
         ++it)
        if ((*it)->registrationId() == registrationId)
            application = *it;
    if (!application)
        return;
    const auto state = m_appManager->state(application->name());
    const PendingPush pending{pushId, push};
    // An application in the foreground, or one without the PublishNotification feature, receives
    // the push itself and no notification is created for it.
    if (state == System::AppManager::Foreground || !application->hasFeature(Application::PublishNotification)) {
        deliverPush(application, pending, state);
        return;
    }
    if (!push.title.isEmpty() || !push.message.isEmpty()) {
        m_appManager->createNotification(application->name(), push.title, push.message, push.action);
        // With no data the application has nothing to fetch, so the push is confirmed here instead
        // of in pushNotifications().
        if (push.data.isEmpty()) {
            m_networkClient->confirmPush(pushId, true);
            return;
        }
    } else if (push.data.isEmpty()) {
        return;
    }
    deliverPush(application, pending, state);
}

// Stores the push and then wakes whatever should fetch it: a task, the running application or the
// launcher. `state` is the value gotPush() read, so one push is judged by one state throughout.
void Service::deliverPush(Application *application, const PendingPush &push, int state)
{
    // Stored before anything is woken, so that a fetch finds it however quickly it comes.
    application->addPendingPush(push);
    const QString name = application->name();
    switch (state) {
    case System::AppManager::NotRunning:
        // A task takes precedence over a launch. With neither a task nor autolaunch, the push
        // waits in the record until the application asks.
        if (m_taskInvokerManager->hasTask(name))
            m_taskInvokerManager->startTask(name);
        else if (application->autolaunch())
            m_appManager->launch(name);
        return;
    case System::AppManager::Background:
    case System::AppManager::Foreground:
        // Keeps the device awake until allowSleeping(), which runs when the work timer ends. That
        // timer is started by a fetch that returns pushes or by requestApplicationLaunch().
        m_powerManager->preventSleep();
        if (state == System::AppManager::Background) {
            // An active task is only signalled and an idle one is started; in both cases the
            // notify timer is left alone.
            if (m_taskInvokerManager->isTaskActive(name)) {
                m_appManager->sendSignal(application->service(), QStringLiteral("NotificationsAvailable"), {});
                return;
            }
            if (m_taskInvokerManager->hasTask(name)) {
                m_taskInvokerManager->startTask(name);
                return;
            }
        }
        // Reached in the foreground, or in the background without a task. If no fetch stops the
        // timer, requestApplicationLaunch() follows; a further push before then restarts the wait.
        m_powerManager->startNotifyTimer(application->applicationId(), m_timings.notify);
        m_appManager->sendSignal(application->service(), QStringLiteral("NotificationsAvailable"), {});
        return;
    default:
        return;
    }
}

// Handles the server's answer to a registration. Success and the two errors about the application
// or its project go on to the signal at the end. Temporary server errors and an invalid
// registration are tried again later, and the application hears nothing until a final answer
// comes.
void Service::gotRegistrationResult(const QString &applicationId, const QString &registrationId,
                                    Protocol::RegistrationStatus status)
{
    auto *application = registrant(applicationId, registrationId);
    if (!application)
        return;
    const int code = int(status);
    qCDebug(lcService) << "Registration status for application" << applicationId << "is" << code << "RegistrationId is"
                       << (registrationId.isEmpty() ? QStringLiteral("empty") : registrationId);
    QString errorMessage;
    switch (status) {
    case Protocol::RegistrationStatus::SUCCESS:
        break;
    case Protocol::RegistrationStatus::APPLICATION_NOT_FOUND:
        errorMessage = QStringLiteral("Push registration error: application was not found on push server");
        break;
    case Protocol::RegistrationStatus::PROJECT_INACTIVE:
        errorMessage = QStringLiteral("Push registration error: application project inactive");
        break;
    case Protocol::RegistrationStatus::ACCESS_DENIED:
        return;
    case Protocol::RegistrationStatus::INTERNAL_SERVER_ERROR:
    case Protocol::RegistrationStatus::SERVER_BUSY:
        // The fault lies with the server, so the retry sends the registration id the record holds.
        retryRegistration(applicationId, application->ownerId(), true);
        return;
    case Protocol::RegistrationStatus::REGISTRATION_INVALID:
        // The server rejected the registration id, so the retry sends an empty one.
        retryRegistration(applicationId, application->ownerId(), false);
        return;
    default:
        qCWarning(lcService) << "Registration status is unknown";
        return;
    }
    application->setRegistrationId(registrationId);
    m_networkClient->registrations().insert(registrationId);
    // The application gets the outcome in one signal: the id, the numeric status and a text that
    // is empty on success.
    m_appManager->sendSignal(application->service(), QStringLiteral("RegistrationStatus"),
                             {registrationId, code, errorMessage});
}

// Asks again after a delay. The answer took the owner out of the queue, and sendRegistration()
// puts it back. The timer keeps the id and the owner instead of the record's pointer, which could
// be deleted in the meantime, and it does not fire once the service is destroyed.
void Service::retryRegistration(const QString &applicationId, quint32 owner, bool keepRegistrationId)
{
    QTimer::singleShot(
        m_timings.registrationRetry, Qt::CoarseTimer, this, [this, applicationId, owner, keepRegistrationId] {
            // The application may have been removed, or the user switched, while the retry waited.
            auto *application = record(applicationId, owner);
            if (!application) {
                qCInfo(lcService) << "Not retrying the registration of" << applicationId << "which is gone";
                return;
            }
            sendRegistration(application, keepRegistrationId ? application->registrationId() : QString());
        });
}

// Clears the failed registration id wherever it is held, so that the next registrate() call of the
// application sends an empty id. Nothing is requested from here.
void Service::activationFailed(const QString &registrationId)
{
    for (auto *application : std::as_const(m_applications))
        if (application->registrationId() == registrationId)
            application->setRegistrationId(QString());
}

void Service::allowSleeping()
{
    m_powerManager->stopAppsWorkTimer();
    // Ends the hold that deliverPush() took with preventSleep().
    m_powerManager->allowSleep();
}

void Service::requestApplicationLaunch(const QString &id)
{
    qCDebug(lcService) << "Application" << id << "did not request notifications in time";
    // The push that started this wait kept the device awake; it may sleep again once the launch had
    // its time, whether or not the application fetches.
    m_powerManager->startAppsWorkTimer(m_timings.appsWork);
    // Only regular users' records launch, and of those only the current user's are loaded.
    const auto candidates = m_applications.values(id);
    // The timer knows only the application id, so the first record that allows autolaunch is
    // chosen.
    const auto found = std::find_if(candidates.cbegin(), candidates.cend(),
                                    [](const Application *application) { return application->autolaunch(); });
    // Returning here does not keep the device awake, because the work timer is already running.
    if (found == candidates.cend())
        return;
    qCDebug(lcService) << "Trying to launch" << (*found)->name();
    m_appManager->launch((*found)->name());
}

void Service::newUser(uint user)
{
    // A switch to a system user leaves the loaded records and the connection as they are.
    if (user < System::UserManager::firstUserId()) {
        qCInfo(lcService) << "Not loading system user" << user;
        return;
    }
    qCDebug(lcService) << "Loaded into user" << user;
    // Window states belong to the previous user's session and must not decide how the new user's
    // pushes are delivered.
    m_appManager->clearUserStates();
    clearApplications();
    // The old records must be deleted before this, since the assignment would drop their only
    // pointers.
    m_applications = Application::loadAll(user);
    QSet<QString> registrations;
    for (auto *application : std::as_const(m_applications))
        if (const QString id = application->registrationId(); !id.isEmpty())
            registrations.insert(id);
    // Stopped first, so that the client does not go on with the previous user's registrations.
    m_networkClient->stop();
    m_networkClient->start(registrations);
}

void Service::userRemoved(uint user)
{
    qCDebug(lcService) << "User" << user << "removed";
    Application::removeUserApplications(user);
}

void Service::applicationRemoved(const QString &application)
{
    qCDebug(lcService) << "Application" << application << "removed";
    Application::removeApplicationsByName(application);
    for (auto it = m_applications.begin(); it != m_applications.end();) {
        // The container is keyed by application id, but the removal gives a name, so every loaded
        // record has to be compared.
        if ((*it)->name() == application) {
            delete *it;
            // erase() returns the following element. Advancing here as well would skip a record,
            // so only the other branch increments.
            it = m_applications.erase(it);
        } else {
            ++it;
        }
    }
}
