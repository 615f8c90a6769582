/*
 * Publishes and closes desktop notifications over the session bus, and finds again those that this
 * program sent. Setters change only the local state in NotificationPrivate, where the image,
 * category, urgency, transient flag and preview texts are entries of one hint map. The server sees
 * nothing until publish() sends the whole state and keeps the id from the reply in replacesId.
 * That id ties the later steps together: another publish() replaces the same notification, close()
 * names it, and the server's close signal is matched against it. The static queries build new
 * objects from the server's list and pick this program's entries by the owner hint.
 */
#include "tuvonotifications-qt5/notification.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <mlite5/MRemoteAction.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// These keys are also the storage of the matching properties: setHintValue("category", ...)
// changes what category() returns, just as setCategory() does.
const QString CategoryHint = QStringLiteral("category");
const QString UrgencyHint = QStringLiteral("urgency");
const QString TransientHint = QStringLiteral("transient");
const QString ImageHint = QStringLiteral("image-path");
const QString PreviewSummaryHint = QStringLiteral("x-tuvo-preview-summary");
const QString PreviewBodyHint = QStringLiteral("x-tuvo-preview-body");
const QString OwnerHint = QStringLiteral("x-tuvo-owner");
// The action's name is appended, so each named action of a notification gets a hint of its own.
const QString RemoteActionPrefix = QStringLiteral("x-tuvo-remote-action-");

// Blocks the calling thread until the server answers or the call fails. An error is logged here
// but still returned, so a caller that needs the result has to check the reply's type before it
// reads arguments.
QDBusMessage call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << "Notification server call" << method << "failed:" << reply.errorMessage();
    return reply;
}

} // namespace

class NotificationPrivate {
public:
    explicit NotificationPrivate(Notification *q)
        : q_ptr(q)
    {
    }

    // A hint that was not set gives an invalid QVariant and so an empty string, which is what the
    // text properties return by default.
    QString stringHint(const QString &key) const { return hints.value(key).toString(); }

    Notification *q_ptr;
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QVariantMap hints;
    QVariantList remoteActions;
    // 0 stands for "no notification yet": publish() then asks for a new one, close() does nothing,
    // and close signals are ignored.
    uint replacesId = 0;
};

Notification::Notification(QObject *parent)
    : QObject(parent)
    , d_ptr(std::make_unique<NotificationPrivate>(this))
{
    // The signal is not tied to one notification, so each object hears of every closing and
    // onNotificationClosed picks out its own by id.
    QDBusConnection::sessionBus().connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                                          SLOT(onNotificationClosed(uint, uint)));
}

Notification::~Notification() = default;

QString Notification::appName() const
{
    return d_ptr->appName;
}
void Notification::setAppName(const QString &appName)
{
    d_ptr->appName = appName;
}
QString Notification::appIcon() const
{
    return d_ptr->appIcon;
}
void Notification::setAppIcon(const QString &appIcon)
{
    d_ptr->appIcon = appIcon;
}
QString Notification::icon() const
{
    return d_ptr->stringHint(ImageHint);
}
void Notification::setIcon(const QString &icon)
{
    setHintValue(ImageHint, icon);
}
QString Notification::summary() const
{
    return d_ptr->summary;
}
void Notification::setSummary(const QString &summary)
{
    d_ptr->summary = summary;
}
QString Notification::body() const
{
    return d_ptr->body;
}
void Notification::setBody(const QString &body)
{
    d_ptr->body = body;
}
QString Notification::previewSummary() const
{
    return d_ptr->stringHint(PreviewSummaryHint);
}
void Notification::setPreviewSummary(const QString &previewSummary)
{
    setHintValue(PreviewSummaryHint, previewSummary);
}
QString Notification::previewBody() const
{
    return d_ptr->stringHint(PreviewBodyHint);
}
void Notification::setPreviewBody(const QString &previewBody)
{
    setHintValue(PreviewBodyHint, previewBody);
}
QString Notification::category() const
{
    return d_ptr->stringHint(CategoryHint);
}
void Notification::setCategory(const QString &category)
{
    setHintValue(CategoryHint, category);
}
int Notification::urgency() const
{
    // 1 is the protocol's normal urgency, between low (0) and critical (2), and is reported while
    // no urgency hint is set.
    return d_ptr->hints.value(UrgencyHint, 1).toInt();
}
// The notification protocol carries the urgency as a byte.
void Notification::setUrgency(int urgency)
{
    // QtDBus takes the wire type from the type inside the variant, so a plain int here would be
    // sent as a 32-bit integer.
    setHintValue(UrgencyHint, QVariant::fromValue(uchar(urgency)));
}
bool Notification::isTransient() const
{
    return d_ptr->hints.value(TransientHint).toBool();
}
void Notification::setIsTransient(bool isTransient)
{
    setHintValue(TransientHint, isTransient);
}
QVariantList Notification::remoteActions() const
{
    return d_ptr->remoteActions;
}
void Notification::setRemoteActions(const QVariantList &remoteActions)
{
    d_ptr->remoteActions = remoteActions;
}
uint Notification::replacesId() const
{
    return d_ptr->replacesId;
}
void Notification::setReplacesId(uint id)
{
    d_ptr->replacesId = id;
}
QVariant Notification::hintValue(const QString &hint) const
{
    return d_ptr->hints.value(hint);
}
void Notification::setHintValue(const QString &hint, const QVariant &value)
{
    d_ptr->hints.insert(hint, value);
}

void Notification::publish()
{
    Q_D(Notification);
    QStringList actions;
    // Works on a copy, so the owner and remote action hints added below do not stay in the object.
    // Otherwise the hints of actions since removed by setRemoteActions() would be sent again with
    // the next publish().
    QVariantMap hints = d->hints;
    for (const QVariant &item : d->remoteActions) {
        const QVariantMap action = item.toMap();
        const QString name = action.value(QStringLiteral("name")).toString();
        // The name links the entry in the action list to its hint, so an action without one is
        // left out of both.
        if (name.isEmpty())
            continue;
        // The protocol wants a flat list of name and label pairs. An action "default" labelled
        // "Open" adds "default", "Open" here and the hint "x-tuvo-remote-action-default" below.
        actions << name << action.value(QStringLiteral("displayName")).toString();
        // This local hides the function call() only inside the loop body; the Notify call after
        // the loop reaches the function again.
        const MRemoteAction call(
            action.value(QStringLiteral("service")).toString(), action.value(QStringLiteral("path")).toString(),
            action.value(QStringLiteral("iface")).toString(), action.value(QStringLiteral("method")).toString(),
            action.value(QStringLiteral("arguments")).toList());
        hints.insert(RemoteActionPrefix + name, call.toString());
    }
    // Inserted last, so it overrides an owner hint set by hand or copied from the server.
    // ownNotifications() compares against this same application name, which therefore has to stay
    // the same between runs.
    hints.insert(OwnerHint, QCoreApplication::applicationName());
    // Order and types follow the protocol's Notify method; the final -1 leaves the expiry time to
    // the server.
    const QDBusMessage reply = call(QStringLiteral("Notify"),
                                    {d->appName, d->replacesId, d->appIcon, d->summary, d->body, actions, hints, -1});
    // On an error the old id stays, so a later publish() still replaces the notification that may
    // be showing.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        d->replacesId = reply.arguments().constFirst().toUInt();
}

void Notification::close()
{
    // The id is kept after the request, because onNotificationClosed needs it to recognise the
    // server's answering signal.
    if (d_ptr->replacesId != 0)
        call(QStringLiteral("CloseNotification"), {d_ptr->replacesId});
}

QVariant Notification::remoteAction(const QString &name, const QString &displayName, const QString &service,
                                    const QString &path, const QString &iface, const QString &method,
                                    const QVariantList &arguments)
{
    // publish() reads these same keys back from the map; a key changed on one side alone would
    // silently become an empty value in the call.
    return QVariantMap{{QStringLiteral("name"), name},          {QStringLiteral("displayName"), displayName},
                       {QStringLiteral("service"), service},    {QStringLiteral("path"), path},
                       {QStringLiteral("iface"), iface},        {QStringLiteral("method"), method},
                       {QStringLiteral("arguments"), arguments}};
}

namespace {

// The server's list a(susssasa{sv}i), keeping what this program published.
QList<QObject *> ownNotifications(const QDBusMessage &reply)
{
    QList<QObject *> result;
    // A failed call, already logged by call(), looks to the caller like an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    // QtDBus hands over a nested type it does not know as a QDBusArgument, a stream that has to be
    // read in exactly the order of the signature.
    const auto list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString appName, appIcon, summary, body;
        uint id = 0;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        list.beginStructure();
        list >> appName >> id >> appIcon >> summary >> body >> actions >> hints >> expireTimeout;
        list.endStructure();
        // Checked only after endStructure(), when the stream stands at the next element. Skipping
        // a foreign entry earlier would leave its remaining fields to be read as the next
        // notification.
        if (hints.value(OwnerHint).toString() != QCoreApplication::applicationName())
            continue;
        // Created without a parent, so the caller has to delete it.
        auto *notification = new Notification;
        notification->setAppName(appName);
        notification->setReplacesId(id);
        notification->setAppIcon(appIcon);
        notification->setSummary(summary);
        notification->setBody(body);
        // Copying the hints also restores the properties kept in them, such as category, urgency
        // and icon.
        for (auto hint = hints.cbegin(); hint != hints.cend(); ++hint)
            notification->setHintValue(hint.key(), hint.value());
        result.append(notification);
    }
    list.endArray();
    return result;
}

} // namespace

QList<QObject *> Notification::notifications()
{
    return ownNotifications(call(QStringLiteral("GetNotifications"), {QString()}));
}

QList<QObject *> Notification::notificationsByCategory(const QString &category)
{
    return ownNotifications(call(QStringLiteral("GetNotificationsByCategory"), {category}));
}

void Notification::onNotificationClosed(uint id, uint reason)
{
    // The test for 0 keeps an object that was never published from reacting to a signal that
    // carries id 0.
    if (id != 0 && id == d_ptr->replacesId)
        emit closed(reason);
}
