/*
 * Sends each start request either straight to its target or through the permission queue. launch()
 * and invokeRemoteAction() choose the route, and enqueue() asks the daemon only when nothing is
 * under way. handleReply() takes the head entry, acts on it and then requests permission for the
 * next, which keeps replies and entries paired.
 */
#include "LaunchManager.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>
#include <launchwright-qt5/IntentsInvoker.h>
#include <mlite5/MRemoteAction.h>

namespace {

const QString LinkType = QStringLiteral("Link");

} // namespace

LaunchManager::LaunchManager(QObject *parent)
    : LaunchManager(PermissionTimeoutMs, parent)
{
}

LaunchManager::LaunchManager(int permissionTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_permissionTimeoutMs(permissionTimeoutMs)
{
}

// The watcher of a request in flight is a child and goes with the object, so a late reply starts nothing.
LaunchManager::~LaunchManager() = default;

LauncherModel *LaunchManager::launcherModel() const
{
    return m_launcherModel;
}

void LaunchManager::setLauncherModel(LauncherModel *model)
{
    if (m_launcherModel == model)
        return;
    m_launcherModel = model;
    emit launcherModelChanged();
}

void LaunchManager::launch(LauncherItem *item, const QStringList &arguments)
{
    if (!item)
        return;
    if (item->entryType() == LinkType || !item->isSandboxed()) {
        start(item, arguments);
        return;
    }
    // An entry stays in the queue while its prompt is open, so a second tap on the same item is
    // found here and dropped together with its arguments.
    for (const QueuedItem &entry : qAsConst(m_queue)) {
        if (entry.item == item)
            return;
    }
    enqueue({item, arguments, {}});
    emit permissionCheckLaunched();
}

void LaunchManager::invokeRemoteAction(const QString &remoteAction)
{
    if (remoteAction.contains(QLatin1Char(' ')))
        invokeRemoteAction(MRemoteAction(remoteAction));
    else
        openUri(remoteAction);
}

void LaunchManager::invokeDBusMethod(const QString &service, const QString &path, const QString &interface,
                                     const QString &method, const QVariantList &arguments)
{
    invokeRemoteAction(MRemoteAction(service, path, interface, method, arguments));
}

void LaunchManager::invokeRemoteAction(const MRemoteAction &action)
{
    if (!action.isValid())
        return;
    LauncherItem *item = m_launcherModel ? m_launcherModel->itemForService(action.serviceName()) : nullptr;
    if (item && item->isSandboxed()) {
        enqueue({item, {}, action.toString()});
        return;
    }
    MRemoteAction(action).trigger();
}

void LaunchManager::openUri(const QString &text)
{
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
    if (!url.isValid())
        return;
    Launchwright::IntentsInvoker invoker;
    invoker.invoke(QStringLiteral("OpenURI"), QJsonObject(), QJsonObject{{QStringLiteral("uri"), url.toString()}});
}

void LaunchManager::start(LauncherItem *item, const QStringList &arguments)
{
    item->launchWithArguments(arguments);
    // The signal goes out only if the item reports that it is launching after the call.
    if (item->isLaunching())
        emit launching(item);
}

void LaunchManager::enqueue(const QueuedItem &entry)
{
    m_queue.append(entry);
    // Size alone is not enough, because handleReply() removes its entry before it emits signals.
    // If a slot then launches B, the queue holds one entry while m_waiting is still true; a
    // request sent here would be followed by another from handleReply(), giving two replies for
    // one entry.
    if (m_queue.size() == 1 && !m_waiting)
        requestPermission();
}

void LaunchManager::requestPermission()
{
    // The queue must not be empty and its first item must still exist; both callers see to that.
    // The complete base name keeps inner dots: "org.example.app.desktop" gives "org.example.app",
    // not "org".
    const QString name = QFileInfo(m_queue.first().item->filePath()).completeBaseName();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kestraneos.kestjaild1"), QStringLiteral("/org/kestraneos/kestjaild1"),
        QStringLiteral("org.kestraneos.kestjaild1"), QStringLiteral("PromptLaunchPermissions"));
    call << name;
    // When the timeout passes, the call finishes with an error, so an unanswered prompt also
    // reaches handleReply() and the queue moves on.
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call, m_permissionTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LaunchManager::handleReply);
    m_waiting = true;
}

void LaunchManager::handleReply(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    // With one request in flight and new entries appended at the end, the head is the entry this
    // reply belongs to.
    const QueuedItem entry = m_queue.takeFirst();
    // The pointer is null if the item was destroyed during the prompt; its reply is then ignored,
    // but the queue still advances.
    if (entry.item) {
        if (reply.isError()) {
            const QDBusError error = reply.error();
            qWarning().noquote() << "Permission check for" << entry.item->filePath() << "failed. Error:" << error.name()
                                 << error.message();
            emit permissionCheckFailed(entry.item);
        } else if (!entry.remoteAction.isEmpty()) {
            MRemoteAction(entry.remoteAction).trigger();
        } else {
            start(entry.item, entry.arguments);
        }
    }
    // Cleared only after the signals above have been handled, and before requestPermission() sets
    // it again for the next entry.
    m_waiting = false;
    // Items may have been destroyed while they waited, and requestPermission() dereferences the
    // first one.
    while (!m_queue.isEmpty() && !m_queue.first().item)
        m_queue.removeFirst();
    if (!m_queue.isEmpty())
        requestPermission();
}
