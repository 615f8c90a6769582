/*
 * Follows the id of the current user from two sources, a D-Bus signal of the platform's user
 * manager and the login monitor's descriptor. initialize() reads the id once and then subscribes;
 * both sources end in currentUserChanged(), which drops repeats, so a switch reported by both is
 * announced once. Removals are passed on as they come.
 */
#include "service/UserManager.h"

#include "service/LoginMonitor.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QSocketNotifier>

namespace System {
namespace {

Q_LOGGING_CATEGORY(lcUser, "push.system.user")

const QString UserManagerService = QStringLiteral("org.kestraneos.usermanager");

} // namespace

UserManager::UserManager(QObject *parent)
    : UserManager(QDBusConnection::systemBus(), &LoginMonitor::openSeatMonitor, parent)
{
}

UserManager::UserManager(const QDBusConnection &bus, MonitorFactory openMonitor, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_openMonitor(std::move(openMonitor))
{
}

// Defined here because deleting the monitor through its unique_ptr needs the complete LoginMonitor
// type.
UserManager::~UserManager() = default;

void UserManager::initialize()
{
    readCurrentUser();
    subscribe();
}

quint32 UserManager::currentUser() const
{
    return m_currentUser;
}

void UserManager::currentUserChanged(uint newUser)
{
    if (newUser == m_currentUser)
        return;
    m_currentUser = newUser;
    emit userWasChanged(newUser);
}

void UserManager::userRemoved(uint user)
{
    qCDebug(lcUser) << "Signal userRemoved received for" << user;
    emit userWasRemoved(user);
}

void UserManager::readCurrentUser()
{
    const QDBusReply<uint> reply = m_bus.call(QDBusMessage::createMethodCall(
        UserManagerService, QStringLiteral("/"), UserManagerService, QStringLiteral("currentUser")));
    qCInfo(lcUser).noquote() << "Starting" << (reply.isValid() ? "after" : "before") << "user session";
    // Set without emitting userWasChanged, so the starting value must be asked from currentUser().
    // 0, below firstUserId(), stands for no answer.
    m_currentUser = reply.isValid() ? reply.value() : 0;
}

void UserManager::subscribe()
{
    m_bus.connect(UserManagerService, QStringLiteral("/"), UserManagerService, QStringLiteral("userRemoved"), this,
                  SLOT(userRemoved(uint)));
    m_bus.connect(UserManagerService, QStringLiteral("/"), UserManagerService, QStringLiteral("currentUserChanged"),
                  this, SLOT(currentUserChanged(uint)));

    // The D-Bus signals are connected by now, so they still report changes if the monitor cannot
    // be opened.
    auto monitor = m_openMonitor ? m_openMonitor() : nullptr;
    if (!monitor) {
        qCWarning(lcUser) << "Login monitor initialization failed";
        return;
    }
    const int descriptor = monitor->fileDescriptor();
    if (descriptor < 0) {
        qCWarning(lcUser) << "Login monitor descriptor failed";
        return;
    }
    // Stored before the notifier exists, because seatChanged() uses it.
    m_monitor = std::move(monitor);
    auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &UserManager::seatChanged);
}

void UserManager::seatChanged()
{
    uid_t user = 0;
    if (m_monitor->activeUser(user))
        currentUserChanged(user);
    // Runs even when there is no active user: events left on the descriptor would make the
    // notifier fire again at once.
    m_monitor->flush();
}

} // namespace System
