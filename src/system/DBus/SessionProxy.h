#pragma once

#include <QDBusVirtualObject>

namespace DBus {

class SessionProxyPrivate;

/// The current user's runtime manager on the system bus, where the system service forwards to.
inline const QString UserService = QStringLiteral("ru.zyl.Launchwright.User");

/// Serves one object path of the system service by re-sending every method call on it to the
/// current user's runtime manager ("ru.zyl.Launchwright.User", same path) and relaying the answer.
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
    /// Root, the privileged group and whoever runs the user's runtime manager may call through.
    bool isCallerAdmitted(const QDBusMessage &message, const QDBusConnection &connection) const;

private:
    friend class SessionProxyPrivate;
    SessionProxyPrivate *const d;
};

} // namespace DBus
