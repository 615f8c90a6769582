#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <didizurodud-uz5/LauncherItem.h>
#include <didizurodud-uz5/LauncherModel.h>

class MRemoteAction;
class QDBusPendingCallWatcher;

/// Starts what the user taps on the home screen: launcher items, their remote actions, URIs and D-Bus
/// calls. A sandboxed item (or a call to its service) waits in a first-in, first-out queue until the
/// sandbox daemon has let the user grant its launch permissions; one request is in flight at a time.
class LaunchManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(LauncherModel *launcherModel READ launcherModel WRITE setLauncherModel NOTIFY launcherModelChanged)

public:
    /// The sandbox daemon may wait for the user's answer to its prompt that long.
    static constexpr int PermissionTimeoutMs = 300000;

    explicit LaunchManager(QObject *parent = nullptr);
    LaunchManager(int permissionTimeoutMs, QObject *parent);
    ~LaunchManager() override;

    LauncherModel *launcherModel() const;
    void setLauncherModel(LauncherModel *model);

    Q_INVOKABLE void launch(LauncherItem *item, const QStringList &arguments = {});
    /// A text with a blank is a remote action's text form; any other text is a URI, opened through
    /// the runtime manager's "OpenURI" intent.
    Q_INVOKABLE void invokeRemoteAction(const QString &remoteAction);
    Q_INVOKABLE void invokeDBusMethod(const QString &service, const QString &path, const QString &interface,
                                      const QString &method, const QVariantList &arguments = {});
    void invokeRemoteAction(const MRemoteAction &action);

signals:
    void launching(LauncherItem *item);
    void launcherModelChanged();
    void permissionCheckLaunched();
    void permissionCheckFailed(LauncherItem *item);

private:
    struct QueuedItem {
        QPointer<LauncherItem> item;
        QStringList arguments;
        QString remoteAction;
    };

    void enqueue(const QueuedItem &entry);
    void requestPermission();
    void handleReply(QDBusPendingCallWatcher *watcher);
    void start(LauncherItem *item, const QStringList &arguments);
    void openUri(const QString &text);

    int m_permissionTimeoutMs;
    QPointer<LauncherModel> m_launcherModel;
    QList<QueuedItem> m_queue;
    /// A request is in flight or its reply is being handled: a launch made from a handler of this
    /// object's signals then waits for the handler to send its request.
    bool m_waiting = false;
};
