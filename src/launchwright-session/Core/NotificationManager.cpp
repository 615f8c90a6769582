/*
 * Passes notification requests to the server through a proxy and remembers, by the server's id,
 * which client posted each one. That table decides who may replace, close or list a notification,
 * and which client is named when the server reports an event. An entry is made when the server
 * answers a post and dropped when the server reports the notification closed. Privileged clients
 * skip the ownership and action checks.
 */
#include "NotificationManager.h"

#include "Core/ApplicationId.h"
#include "Core/ApplicationRegistry.h"
#include "Core/Error.h"

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>
#include <mlite5/MRemoteAction.h>

namespace Core {
namespace {

const QString ApplicationIdHint = QStringLiteral("x-talvor-application-id");
const QString ProgressHint = QStringLiteral("x-tuvo-progress");
const QString RemoteActionPrefix = QStringLiteral("x-tuvo-remote-action-");

QString applicationOf(const QString &processId)
{
    return ApplicationId::fromProcessId(processId).toString();
}

// An empty process id belongs to no application, not even to another empty one.
bool sameApplication(const ClientInfo &a, const ClientInfo &b)
{
    const QString application = applicationOf(a.processId);
    return !application.isEmpty() && application == applicationOf(b.processId);
}

// closeNotification() returns this both for an unknown id and for another application's, so the
// caller cannot tell the two apart.
Error invalidId()
{
    return Error(Error::InvalidArgs, QStringLiteral("Invalid notification ID"));
}

} // namespace

class NotificationManagerPrivate {
public:
    /// Whether every remote action in the hints calls the caller itself.
    static bool checkActions(const QVariantMap &hints, const ClientInfo &clientInfo);
    /// Only the owner's application may act on a notification; an unknown id is nobody's.
    bool ownedBy(Id id, const ClientInfo &clientInfo) const;
    NotificationProxy::ListCallback ownOnly(const ClientInfo &clientInfo,
                                            const NotificationProxy::ListCallback &callback) const;

    // Holds the last poster for each id: a replacement that comes back with the same id overwrites
    // the entry.
    QHash<Id, ClientInfo> owners;
    NotificationProxy proxy;
};

bool NotificationManagerPrivate::checkActions(const QVariantMap &hints, const ClientInfo &clientInfo)
{
    for (auto it = hints.begin(); it != hints.end(); ++it) {
        if (!it.key().startsWith(RemoteActionPrefix))
            continue;
        const QString service = MRemoteAction(it.value().toString()).serviceName();
        // The service may be the caller's process id or its application id. The empty name is
        // ruled out first, so a caller without an application cannot match on two empty strings.
        if (service.isEmpty() || service == clientInfo.processId || service == applicationOf(clientInfo.processId))
            continue;
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), clientInfo.user,
                                QStringLiteral("\"%1\" not allowed to invoke actions on \"%2\"")
                                    .arg(clientInfo.processId, Caller::shownText(service)));
        return false;
    }
    return true;
}

bool NotificationManagerPrivate::ownedBy(Id id, const ClientInfo &clientInfo) const
{
    const auto owner = owners.find(id);
    // Applications are compared rather than process ids, so another process of the same
    // application counts as owner too. The privileged flag is not looked at here; callers test it
    // first.
    return owner != owners.end() && sameApplication(*owner, clientInfo);
}

NotificationProxy::ListCallback
NotificationManagerPrivate::ownOnly(const ClientInfo &clientInfo, const NotificationProxy::ListCallback &callback) const
{
    if (clientInfo.privileged)
        return callback;
    // The client and callback are captured by value because the list may arrive after the request
    // has returned. Ownership is looked up when the list arrives, not when it was asked for.
    return [this, clientInfo, callback](const QVector<NotificationData> &list) {
        QVector<NotificationData> own;
        for (const NotificationData &notification : list) {
            // With ids 4, 5 and 6 listed and only 5 recorded for this application, the callback
            // gets just 5. If nothing matches it still runs, with an empty list.
            if (ownedBy(notification.id, clientInfo))
                own.append(notification);
        }
        callback(own);
    };
}

NotificationManager *NotificationManager::instance()
{
    static auto *manager = new NotificationManager;
    return manager;
}

NotificationManager::NotificationManager()
    : d(std::make_unique<NotificationManagerPrivate>())
{
    connect(&d->proxy, &NotificationProxy::notificationClosed, this, [this](Id id, quint32 reason) {
        const auto owner = d->owners.find(id);
        if (owner == d->owners.end())
            return;
        // Emitted before the removal because the owner passed along refers to the table's entry.
        emit notificationClosed(id, reason, *owner);
        d->owners.remove(id);
    });
    connect(&d->proxy, &NotificationProxy::actionInvoked, this, [this](Id id, const QString &actionKey) {
        // Events for an id without a recorded owner are dropped. The entry stays afterwards, since
        // only closing ends ownership.
        if (d->owners.contains(id))
            emit actionInvoked(id, actionKey, d->owners.value(id));
    });
    connect(&d->proxy, &NotificationProxy::inputTextSet, this, [this](Id id, const QString &input) {
        if (d->owners.contains(id))
            emit inputTextSet(id, input, d->owners.value(id));
    });
}

NotificationManager::~NotificationManager() = default;

Error NotificationManager::notify(const QString &appName, Id replacesId, const QString &appIcon, const QString &summary,
                                  const QString &body, const QStringList &actions, const QVariantMap &hints,
                                  qint32 expireTimeout, const ClientInfo &clientInfo, const NotificationCb &callback)
{
    QString name = appName;
    QString icon = appIcon;
    QVariantMap sentHints = hints;
    const QString application = applicationOf(clientInfo.processId);
    if (clientInfo.privileged) {
        // A privileged poster that maps to no application keeps whatever application hint it sent
        // itself.
        if (!application.isEmpty())
            sentHints.insert(ApplicationIdHint, application);
    } else {
        // Only an id recorded for another application is refused. If 7 belongs to another
        // application, replacing 7 fails here, while 0 goes on to the next check.
        if (replacesId != 0 && d->owners.contains(replacesId) && !d->ownedBy(replacesId, clientInfo)) {
            Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), clientInfo.user,
                                    QStringLiteral("\"%1\" tried to update notification belonging to \"%2\"")
                                        .arg(clientInfo.processId, d->owners.value(replacesId).processId));
            return invalidId();
        }
        if (!NotificationManagerPrivate::checkActions(hints, clientInfo))
            return Error(Error::AccessDenied, QStringLiteral("Cannot invoke actions on other services"));
        const auto &[desktopName, desktopIcon] =
            ApplicationRegistry::instance()->nameAndIcon(ApplicationId(application));
        // Name and icon are replaced together: without a desktop name the poster's own pair stays,
        // and with one the desktop icon is used even if it is empty.
        if (!desktopName.isEmpty()) {
            name = desktopName;
            icon = desktopIcon;
        }
        // Inserting overwrites a value the poster put under the same key, so it cannot pass itself
        // off as another application.
        sentHints.insert(ApplicationIdHint, application);
    }
    // Placed after the checks, so a refused notification reports no progress. A value that does
    // not convert to a number is reported as 0.
    if (hints.contains(ProgressHint))
        emit notificationProgressUpdated(float(hints.value(ProgressHint).toDouble()), clientInfo);
    d->proxy.notify(name, replacesId, icon, summary, body, actions, sentHints, expireTimeout,
                    [this, clientInfo, callback](Id id) {
                        // The id is known only from the server's answer. The owner is recorded
                        // before the callback runs, so the poster can already close the
                        // notification from inside it.
                        d->owners.insert(id, clientInfo);
                        callback(id);
                    });
    // Says only that the request was passed on; the server's answer comes through the callback.
    return Error();
}

Error NotificationManager::closeNotification(Id id, const ClientInfo &clientInfo)
{
    if (!clientInfo.privileged && !d->ownedBy(id, clientInfo))
        return invalidId();
    // The owner entry is left in place here, because the server's closed event still needs it to
    // name the client; that handler removes it.
    d->proxy.closeNotification(id);
    return Error();
}

void NotificationManager::getNotifications(const QString &appName, const ClientInfo &clientInfo,
                                           const NotificationProxy::ListCallback &callback)
{
    // The application name goes to the server as given; the restriction to the caller's own
    // notifications is applied to the reply.
    d->proxy.getNotifications(appName, d->ownOnly(clientInfo, callback));
}

void NotificationManager::getNotificationsByCategory(const QString &category, const ClientInfo &clientInfo,
                                                     const NotificationProxy::ListCallback &callback)
{
    d->proxy.getNotificationsByCategory(category, d->ownOnly(clientInfo, callback));
}

void NotificationManager::getCapabilities(const NotificationProxy::CapabilitiesCallback &callback)
{
    // The answer concerns the server and not a particular notification, so no client info is
    // needed and nothing is filtered.
    d->proxy.getCapabilities(callback);
}

void NotificationManager::getServerInformation(const NotificationProxy::ServerInformationCallback &callback)
{
    d->proxy.getServerInformation(callback);
}

} // namespace Core
