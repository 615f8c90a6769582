/*
 * Forwards notification requests to the desktop's notification server over the session bus and
 * hands the replies to callbacks. Methods that return something go through callAsync(), which
 * waits without blocking, and replyValue(), which turns each reply position into a typed value or
 * a default. Signals travel the other way: the private object subscribes to the server's D-Bus
 * signals and connects them directly to the proxy's Qt signals. Because failures arrive as default
 * values, a callback cannot tell an error from an empty answer.
 */
#include "NotificationProxy.h"

#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>

namespace Core {
namespace {

// The bus name differs from the interface name: it picks which server is addressed, while path and
// interface are the freedesktop ones.
const QString ServiceName = QStringLiteral("ru.talvoros.Notifications");
const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");
const char *const InterfaceName = "org.freedesktop.Notifications";

/// Reply value `index` as T: unmarshalled, taken or converted; the default when it is missing or of
/// another D-Bus type, so that an error reply or a server that answers oddly gives empty values.
template <typename T>
T replyValue(const QDBusMessage &reply, int index)
{
    // An index past the end yields an invalid QVariant, which passes both type checks and ends as
    // T() in the last line.
    const QVariant value = reply.arguments().value(index);
    // QtDBus leaves compound values such as an array of structures undecoded in a QDBusArgument.
    // The signature is compared first because qdbus_cast does not report a mismatch.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String(QDBusMetaType::typeToSignature(qMetaTypeId<T>())))
            return T();
        return qdbus_cast<T>(argument);
    }
    if (value.userType() == qMetaTypeId<T>())
        return value.value<T>();
    return value.canConvert<T>() ? value.value<T>() : T();
}

} // namespace

// The subclass is needed because the constructor of QDBusAbstractInterface is protected.
class NotificationProxyPrivate : public QDBusAbstractInterface {
public:
    explicit NotificationProxyPrivate(NotificationProxy *proxy)
        : QDBusAbstractInterface(ServiceName, ObjectPath, InterfaceName, QDBusConnection::sessionBus(), nullptr)
        , q(proxy)
    {
        // Must come before the first reply is decoded, since replyValue() compares against the
        // signature registered for the type.
        registerNotificationTypes();
        // Only the server's own signals: the runtime manager sends signals of the same name on the same
        // path to its clients.
        QDBusConnection bus = connection();
        // Signal to signal, with no slot between. SIGNAL() is matched as text, so the parameter
        // types must be spelled as in the proxy's declaration.
        bus.connect(ServiceName, ObjectPath, interface(), QStringLiteral("NotificationClosed"), q,
                    SIGNAL(notificationClosed(Id, quint32)));
        bus.connect(ServiceName, ObjectPath, interface(), QStringLiteral("ActionInvoked"), q,
                    SIGNAL(actionInvoked(Id, QString)));
        bus.connect(ServiceName, ObjectPath, interface(), QStringLiteral("InputTextSet"), q,
                    SIGNAL(inputTextSet(Id, QString)));
    }

    /// Calls `method` and hands its reply to `handle`; an error reply carries no values, so that it
    /// gives the defaults rather than its error text.
    void callAsync(const QString &method, const QVariantList &arguments,
                   std::function<void(const QDBusMessage &)> handle)
    {
        // As a child of the proxy, the watcher dies with it, so a late reply never reaches a
        // callback whose proxy is gone.
        auto *watcher = new QDBusPendingCallWatcher(asyncCallWithArgumentList(method, arguments), q);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, q,
                         [handle = std::move(handle)](QDBusPendingCallWatcher *watcher) {
                             handle(watcher->isError() ? QDBusMessage() : watcher->reply());
                             // Deferred because the watcher is still emitting finished() at this
                             // point.
                             watcher->deleteLater();
                         });
    }

    // Not owned: the proxy owns this object and deletes it in its destructor.
    NotificationProxy *q;
};

NotificationProxy::NotificationProxy(QObject *parent)
    : QObject(parent)
    , d(new NotificationProxyPrivate(this))
{
}

NotificationProxy::~NotificationProxy()
{
    // The interface was created without a QObject parent, so nothing else deletes it.
    delete d;
}

void NotificationProxy::getCapabilities(const CapabilitiesCallback &callback)
{
    d->callAsync(QStringLiteral("GetCapabilities"), {},
                 [callback](const QDBusMessage &reply) { callback(replyValue<QStringList>(reply, 0)); });
}

void NotificationProxy::notify(const QString &appName, Id replacesId, const QString &appIcon, const QString &summary,
                               const QString &body, const QStringList &actions, const QVariantMap &hints,
                               qint32 expireTimeout, const IdCallback &callback)
{
    // The list order is the order on the wire, and the C++ type of each element decides its D-Bus
    // type.
    d->callAsync(QStringLiteral("Notify"), {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout},
                 [callback](const QDBusMessage &reply) { callback(replyValue<Id>(reply, 0)); });
}

void NotificationProxy::closeNotification(Id id)
{
    // NoBlock sends the message and discards the reply, so a failure is not reported here.
    d->call(QDBus::NoBlock, QStringLiteral("CloseNotification"), id);
}

void NotificationProxy::getServerInformation(const ServerInformationCallback &callback)
{
    d->callAsync(QStringLiteral("GetServerInformation"), {}, [callback](const QDBusMessage &reply) {
        // Each position falls back separately: a reply with three strings gives an empty
        // specVersion and keeps the rest.
        callback(replyValue<QString>(reply, 0), replyValue<QString>(reply, 1), replyValue<QString>(reply, 2),
                 replyValue<QString>(reply, 3));
    });
}

void NotificationProxy::getNotifications(const QString &appName, const ListCallback &callback)
{
    // An empty list means either no notifications or a failed call.
    d->callAsync(QStringLiteral("GetNotifications"), {appName},
                 [callback](const QDBusMessage &reply) { callback(replyValue<QVector<NotificationData>>(reply, 0)); });
}

void NotificationProxy::getNotificationsByCategory(const QString &category, const ListCallback &callback)
{
    d->callAsync(QStringLiteral("GetNotificationsByCategory"), {category},
                 [callback](const QDBusMessage &reply) { callback(replyValue<QVector<NotificationData>>(reply, 0)); });
}

} // namespace Core
