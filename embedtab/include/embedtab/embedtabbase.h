#pragma once

#include "embedtab_global.h"
#include "iembedtab.h"

#include <QDBusConnection>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <memory>

class QDBusInterface;
class QFileSystemWatcher;
class QProcess;
class QTemporaryDir;
class QWindow;

/// A tab whose page the separate tab program draws: starts the program on a private socket, talks
/// peer D-Bus to it, relays its signals, hides the tab with the window and keeps it hidden while the
/// device is locked.
class EMBEDTAB_EXPORT EmbedTabBase : public IEmbedTab, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
public:
    explicit EmbedTabBase(ActionListType actionListType = NoActionList, QObject *parent = nullptr);
    ~EmbedTabBase() override;

    void classBegin() override;
    void componentComplete() override;

    /// Opens the URL in the tab, starting the tab program when it does not run.
    Q_INVOKABLE void open(const QString &url);

protected:
    /// Asks the tab program for the page; the concrete tabs differ in the method they call.
    virtual void sendOpenRequest(const QString &url, bool actionList) = 0;
    /// Connects signals of the tab program that only one kind of tab listens to.
    virtual void connectExtraSignals();

    /// Calls a page request method of the tab program and reports an error reply.
    void callOpenMethod(const QString &method, const QString &url, bool actionList);
    /// The peer connection to the tab program.
    QDBusConnection peerConnection() const;

private Q_SLOTS:
    void onLoadStart(const QString &url);
    void onLoadEnd(const QString &url);
    void onLoadError(const QString &url, const QString &error);
    void onClosed();
    void onHideApp();
    void onDeviceLockChanged(int state);

private:
    void establishConnection(const QString &url);
    void tryConnectToPeer();
    void watchSocketDirectory();
    void watchWindowLifecycle();
    void hideInteraction();
    void resumeInteraction();
    void watchDeviceLock();
    void onProgramEnded();
    bool isProcessActive() const;
    void afterWindowSettles(void (EmbedTabBase::*check)());
    void checkActive();
    void checkVisibility();

    bool m_actionList;
    QDBusConnection m_connection;
    std::unique_ptr<QDBusInterface> m_proxy;
    QProcess *m_process;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_socketPath;
    QString m_currentUrl;
    bool m_connected = false;
    QFileSystemWatcher *m_watcher;
    QString m_socketDir;
    QPointer<QWindow> m_window;
    bool m_deviceLocked = false;
};
