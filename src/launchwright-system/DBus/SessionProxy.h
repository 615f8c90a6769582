#pragma once

#include <QDBusVirtualObject>
#include <functional>
#include <optional>

namespace DBus {

class SessionProxyPrivate;

/// The current user's runtime manager on the system bus, where the system service forwards to.
inline const QString UserService = QStringLiteral("ru.zyl.Launchwright.User");

/// Serves one object path of the system service by re-sending every method call on it to the
/// current user's runtime manager ("ru.zyl.Launchwright.User", same path) and relaying the answer.
/// An owner of that name that does not run as the user manager's current user is treated as no owner.
class SessionProxy : public QDBusVirtualObject {
    Q_OBJECT
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY isIdleChanged)

public:
    explicit SessionProxy(const QString &path, QObject *parent = nullptr);
    ~SessionProxy() override;

    QString path() const;
    bool isIdle() const;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

signals:
    void isIdleChanged();
    void foundObjectPathInReply(const QString &path, const QString &creatorId);

protected:
    /// Hands `done` whether the caller may call through: root, the privileged group and the current
    /// user (`sessionUser`, when known) may.
    void whenCallerAdmitted(const QDBusMessage &message, const QDBusConnection &connection,
                            std::optional<uint> sessionUser, std::function<void(bool)> done);

private:
    friend class SessionProxyPrivate;
    SessionProxyPrivate *const d;
};

} // namespace DBus
