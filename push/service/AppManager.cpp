/*
 * Keeps the last known state of applications by name and asks the launcher, through D-Bus signals,
 * to start them or show notifications. The launcher's bus name has to be set first; until then
 * launch() and createNotification() log a warning and send nothing. launch() and setWindowStatus()
 * write the state table, and state() reads it and checks the process of an entry that claims to
 * have a window.
 */
#include "service/AppManager.h"

#include "service/UserManager.h"

#include <QDBusMessage>
#include <QDir>
#include <QLoggingCategory>

namespace System {
namespace {

Q_LOGGING_CATEGORY(lcAppManager, "push.system.appmanager")

const QString SandboxService = QStringLiteral("org.kestraneos.kestjaild1");

} // namespace

AppManager::AppManager(QObject *parent)
    : AppManager(QDBusConnection::systemBus(), QStringLiteral("/proc"), parent)
{
}

AppManager::AppManager(const QDBusConnection &bus, const QString &procRoot, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_procRoot(procRoot)
{
    // Connected signal to signal: a removal reported by the sandbox service is passed on as
    // applicationRemoved, without touching the state table.
    m_bus.connect(SandboxService, QStringLiteral("/org/kestraneos/kestjaild1"), SandboxService,
                  QStringLiteral("ApplicationRemoved"), this, SIGNAL(applicationRemoved(QString)));
}

AppManager::~AppManager() = default;

void AppManager::setLauncher(const QString &service)
{
    m_launcher = service;
}

QString AppManager::launcher() const
{
    return m_launcher;
}

void AppManager::createNotification(const QString &name, const QString &title, const QString &message,
                                    const QString &action)
{
    if (m_launcher.isEmpty()) {
        qCWarning(lcAppManager) << "Can not publish notification right now";
        return;
    }
    qCDebug(lcAppManager) << "Attempting to publish notification for" << name;
    sendSignal(m_launcher, QStringLiteral("CreateNotification"), {name, title, message, action});
}

bool AppManager::launch(const QString &name)
{
    if (m_launcher.isEmpty()) {
        qCWarning(lcAppManager) << "Application launcher is not registered. Can not launch" << name;
        return false;
    }
    sendSignal(m_launcher, QStringLiteral("LaunchApplication"), {name});
    // Creates the entry if the name is new; a known one keeps its uid and pid. True means that the
    // request was handed over, not that the application runs.
    m_states[name].state = Launching;
    return true;
}

void AppManager::clearUserStates()
{
    // erase() returns the next entry, so the loop must not advance again after it. Entries with a
    // uid below firstUserId() stay.
    for (auto it = m_states.begin(); it != m_states.end();)
        it = it->uid >= UserManager::firstUserId() ? m_states.erase(it) : std::next(it);
}

void AppManager::setWindowStatus(const QString &name, int pid, uint uid, bool isForeground)
{
    // Replaces the whole entry, so a Launching state ends here.
    m_states.insert(name, {uid, pid, isForeground ? Foreground : Background});
}

AppManager::ApplicationState AppManager::state(const QString &name)
{
    const auto it = m_states.find(name);
    if (it == m_states.end())
        return NotRunning;
    // Launching is returned unchecked, since its pid may be missing or left from an earlier run.
    if (it->state == Background || it->state == Foreground) {
        qCDebug(lcAppManager) << "Checking if" << it->pid << "exists";
        // For pid 42 and the root /proc this looks for /proc/42. If it is gone, NotRunning is
        // stored, so later calls skip the check until a launch or window report changes the entry.
        if (!QDir(m_procRoot + QLatin1Char('/') + QString::number(it->pid)).exists())
            it->state = NotRunning;
    }
    return it->state;
}

void AppManager::sendSignal(const QString &destination, const QString &name, const QVariantList &arguments)
{
    // A signal without a destination would reach every listener on the bus.
    if (destination.isEmpty()) {
        qCWarning(lcAppManager) << "Not sending signal" << name << "without a destination";
        return;
    }
    qCDebug(lcAppManager) << "Sending signal" << name << "to" << destination;
    auto message = QDBusMessage::createTargetedSignal(destination, QStringLiteral("/ru/zylnet/PushwellDaemon"),
                                                      QStringLiteral("ru.zylnet.PushwellDaemon"), name);
    message.setArguments(arguments);
    m_bus.send(message);
}

} // namespace System
