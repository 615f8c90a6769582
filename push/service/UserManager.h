#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace System {

class LoginMonitor;

/// Who the device's current user is, and which users are removed: asks the platform's user manager
/// and follows the active session of the seat.
class UserManager : public QObject {
    Q_OBJECT

public:
    using MonitorFactory = std::function<std::unique_ptr<LoginMonitor>()>;

    /// The lowest user id of a regular user; lower ids are system users.
    static constexpr quint32 firstUserId() { return 100000; }

    explicit UserManager(QObject *parent = nullptr);
    /// Asks the user manager on `bus` and opens the seat monitor through `openMonitor`.
    UserManager(const QDBusConnection &bus, MonitorFactory openMonitor, QObject *parent = nullptr);
    ~UserManager() override;

    /// Reads the current user, then follows changes and removals.
    virtual void initialize();
    virtual quint32 currentUser() const;

public slots:
    void currentUserChanged(uint newUser);
    void userRemoved(uint user);

signals:
    void userWasChanged(uid_t newUser);
    void userWasRemoved(uid_t user);

private:
    void readCurrentUser();
    void subscribe();
    void seatChanged();

    QDBusConnection m_bus;
    MonitorFactory m_openMonitor;
    quint32 m_currentUser = 0;
    std::unique_ptr<LoginMonitor> m_monitor;
};

} // namespace System
