/*
 * Runs the tab program as a child process and talks to it over a peer D-Bus socket in a temporary
 * folder. open() starts the process and watches the folder; once the socket appears,
 * tryConnectToPeer() hands over to establishConnection(), which builds the proxy, subscribes to
 * the signals and sends the waiting URL through the subclass's sendOpenRequest(). m_currentUrl
 * carries the URL across that gap, and m_connected tells open() whether it may send directly.
 * Window and device-lock changes lead to hide and resume requests, which go out only while the
 * process runs.
 */
#include "embedtabbase.h"

#include "embedtablog.h"
#include "tabprogram.h"

#include <wicketd/options>

#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int ConnectTimeoutMs = 2000;
constexpr int TerminateTimeoutMs = 500;
// Window notifications come in bursts (a restore both shows and activates); each is judged by the
// window's state once it has settled.
constexpr int WindowSettleMs = 100;

} // namespace

EmbedTabBase::EmbedTabBase(ActionListType actionListType, QObject *parent)
    : IEmbedTab(parent)
    , m_actionList(actionListType == ActionList)
    , m_connection(QString())
    , m_process(new QProcess(this))
    , m_tempDir(std::make_unique<QTemporaryDir>())
    , m_watcher(new QFileSystemWatcher(this))
{
    // Lets the error type travel in queued connections and be read back from a QVariant, as signal
    // spies do.
    qRegisterMetaType<LoadError::LoadErrorType>("LoadError::LoadErrorType");
    // Without its folder the tab has nowhere for the tab program's socket; it stays unusable rather
    // than taking the application down, and every open reports the failure.
    if (m_tempDir->isValid()) {
        m_socketPath = m_tempDir->filePath(TabProgram::SocketFile);
        m_socketDir = QFileInfo(m_socketPath).absolutePath();
    } else {
        qCCritical(embedtabLog) << "Failed to create temporary directory for EmbedTabBase";
    }
    watchDeviceLock();

    // A program that fails to start is reported here alone, since QProcess then never emits
    // finished(). The report carries no URL.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        qCWarning(embedtabLog) << "EmbedTab process error:" << error << m_process->errorString();
        emit loadError(QString(), LoadError::UnknownError);
    });
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) {
                qCDebug(embedtabLog) << "EmbedTab process ended, exit code" << exitCode << "status" << status;
                onProgramEnded();
            });
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        qCDebug(embedtabLog).noquote() << QString::fromLocal8Bit(m_process->readAllStandardOutput()).trimmed();
    });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        qCWarning(embedtabLog).noquote() << QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed();
    });
}

EmbedTabBase::~EmbedTabBase()
{
    // The tab is going away: the program's end must not reach a half-destroyed tab.
    m_process->disconnect(this);
    if (isProcessActive()) {
        // The destructor blocks the caller: up to 500 ms for a polite end, then until the killed
        // process has been reaped. The folder is removed only afterwards, so the program does not
        // lose its socket while it still runs.
        m_process->terminate();
        if (!m_process->waitForFinished(TerminateTimeoutMs)) {
            qCWarning(embedtabLog) << "EmbedTab process did not end in" << TerminateTimeoutMs << "ms, killing it";
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath);
    m_tempDir.reset();
    m_proxy.reset();
    m_connection = QDBusConnection(QString());
}

void EmbedTabBase::classBegin()
{
}

void EmbedTabBase::componentComplete()
{
    // A tab is not a visual item itself, so it takes its window from the nearest QQuickItem among
    // its ancestors.
    QObject *ancestor = parent();
    while (ancestor && !qobject_cast<QQuickItem *>(ancestor))
        ancestor = ancestor->parent();
    auto *item = qobject_cast<QQuickItem *>(ancestor);
    if (!item) {
        qCWarning(embedtabLog) << "No parent QML Item with window found.";
        return;
    }
    if (item->window()) {
        m_window = item->window();
        qCDebug(embedtabLog) << "Found parent QML's window:" << m_window.data();
        watchWindowLifecycle();
        return;
    }
    // The item may join a window only later. The first window found is kept: while m_window is
    // set, further changes return early, so the lifecycle signals are not connected twice.
    connect(item, &QQuickItem::windowChanged, this, [this, item] {
        if (m_window || !item->window())
            return;
        m_window = item->window();
        qCDebug(embedtabLog) << "Found window via windowChanged:" << m_window.data();
        watchWindowLifecycle();
    });
}

void EmbedTabBase::open(const QString &url)
{
    qCDebug(embedtabLog).noquote() << "EmbedTabBase::open" << url;
    if (url.isEmpty()) {
        qCWarning(embedtabLog) << "EmbedTabBase::open called with empty URL";
        return;
    }
    if (!m_tempDir->isValid()) {
        emit loadError(url, LoadError::UnknownError);
        return;
    }
    if (isProcessActive()) {
        // A running program takes the request at once when connected. Before that the new URL is
        // dropped, because establishConnection() sends only the URL that started the program.
        if (m_connected) {
            sendOpenRequest(url, m_actionList);
            return;
        }
        qCWarning(embedtabLog) << "Process already running, waiting for D-Bus connection.";
        return;
    }
    m_connected = false;
    m_currentUrl = url;
    qCDebug(embedtabLog).noquote() << "Launching EmbedTab process with socket:" << m_socketPath;
    // The watch must stand before the program starts; otherwise the socket could appear unnoticed
    // and the tab would never connect.
    watchSocketDirectory();
    m_process->start(TabProgram::Program, {TabProgram::SocketArgument + m_socketPath}, QIODevice::ReadWrite);
    // The check is not cancelled when the program fails to start. A missing program is therefore
    // reported twice: at once by errorOccurred without a URL, and after 2000 ms with the URL.
    QTimer::singleShot(ConnectTimeoutMs, this, [this] {
        if (m_connection.isConnected())
            return;
        qCWarning(embedtabLog) << "No D-Bus connection to the EmbedTab process after" << ConnectTimeoutMs << "ms";
        emit loadError(m_currentUrl, LoadError::UnknownError);
    });
}

void EmbedTabBase::connectExtraSignals()
{
}

// Blocks until the program answers. An error reply means the request itself was refused; the
// outcome of the page load comes later through the EndLoad or ErrorLoad signal.
void EmbedTabBase::callOpenMethod(const QString &method, const QString &url, bool actionList)
{
    if (!m_proxy) {
        emit loadError(url, LoadError::UnknownError);
        return;
    }
    const QDBusMessage reply = m_proxy->call(method, url, actionList);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(embedtabLog).noquote() << method << "failed:" << reply.errorName() << reply.errorMessage();
        emit loadError(url, LoadError::NavigationFailed);
    }
}

// Copies of a QDBusConnection refer to the same connection, so signals that a subclass connects
// through the returned value stay connected.
QDBusConnection EmbedTabBase::peerConnection() const
{
    return m_connection;
}

// The socket appears in the folder when the tab program listens, so each change of the folder is a
// chance to connect. A socket left by an earlier run is removed before the watch begins, so that it
// never counts as the new program's.
void EmbedTabBase::watchSocketDirectory()
{
    if (m_watcher->directories().contains(m_socketDir))
        m_watcher->removePath(m_socketDir);
    if (QFile::exists(m_socketPath))
        QFile::remove(m_socketPath);
    m_watcher->addPath(m_socketDir);
    // Unique, because a run whose socket never appeared leaves this connection in place, and a
    // second one would call tryConnectToPeer() twice for each change.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &EmbedTabBase::tryConnectToPeer,
            Qt::UniqueConnection);
}

void EmbedTabBase::tryConnectToPeer()
{
    if (!QFile::exists(m_socketPath))
        return;
    // One attempt per run: later changes in the folder must not connect again. The folder itself
    // stays watched, and the next start renews the watch.
    disconnect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &EmbedTabBase::tryConnectToPeer);
    establishConnection(m_currentUrl);
}

void EmbedTabBase::establishConnection(const QString &url)
{
    const QString address = QStringLiteral("unix:path=%1").arg(m_socketPath);
    // The name is fixed, and connectToPeer() returns the existing connection for a name already in
    // use. Without this step a restarted program could be given the connection to the ended one.
    QDBusConnection::disconnectFromPeer(TabProgram::ConnectionName);
    m_connection = QDBusConnection::connectToPeer(address, TabProgram::ConnectionName);
    if (!m_connection.isConnected()) {
        qCWarning(embedtabLog) << "Could not connect to the EmbedTab process:" << m_connection.lastError().message();
        emit loadError(url, LoadError::UnknownError);
        return;
    }
    qCDebug(embedtabLog) << "D-Bus peer connection established.";
    m_proxy = std::make_unique<QDBusInterface>(QString(), TabProgram::ObjectPath, TabProgram::Interface, m_connection);
    // On a peer connection Qt keeps a proxy valid even when it could not read the interface from the
    // object's introspection data; such a program is not one the tab can speak to.
    if (!m_proxy->isValid() || m_proxy->lastError().isValid()) {
        qCWarning(embedtabLog) << "The EmbedTab process does not serve its interface:"
                               << m_proxy->lastError().message();
        // m_connected stays false here while the process goes on running, so further open() calls
        // are dropped until the program ends.
        m_proxy.reset();
        emit loadError(url, LoadError::UnknownError);
        return;
    }
    // The slot signature decides how many arguments are taken, and surplus ones are ignored. An
    // ErrorLoad with a URL, a reason and 42 still reaches onLoadError() with the first two.
    const struct {
        const QString &member;
        const char *slot;
    } relays[] = {
        {TabProgram::BeginLoad, SLOT(onLoadStart(QString))},
        {TabProgram::EndLoad, SLOT(onLoadEnd(QString))},
        {TabProgram::ErrorLoad, SLOT(onLoadError(QString, QString))},
        {TabProgram::Closed, SLOT(onClosed())},
        {TabProgram::HideApp, SLOT(onHideApp())},
    };
    for (const auto &relay : relays)
        m_connection.connect(QString(), TabProgram::ObjectPath, TabProgram::Interface, relay.member, this, relay.slot);
    connectExtraSignals();
    // Set only after the proxy and the signal connections are in place, and before the request,
    // whose first signals may follow immediately.
    m_connected = true;
    sendOpenRequest(url, m_actionList);
}

// Drops what belonged to the ended run, so that the next open() starts a new process instead of
// calling through a dead proxy.
void EmbedTabBase::onProgramEnded()
{
    m_connected = false;
    m_proxy.reset();
    m_connection = QDBusConnection(QString());
}

bool EmbedTabBase::isProcessActive() const
{
    // A process that is still starting counts as active, which keeps a second open() from
    // launching another.
    return m_process->state() != QProcess::NotRunning;
}

void EmbedTabBase::onLoadStart(const QString &url)
{
    emit loadStart(url);
}

void EmbedTabBase::onLoadEnd(const QString &url)
{
    emit loadEnd(url);
}

void EmbedTabBase::onLoadError(const QString &url, const QString &error)
{
    qCWarning(embedtabLog) << "Page failed to load:" << url << error;
    // The program's reason goes only to the log; listeners get the URL and the general
    // NavigationFailed.
    emit loadError(url, LoadError::NavigationFailed);
}

void EmbedTabBase::onClosed()
{
    // With the URL cleared, bringing the window back does not reopen a page that was closed.
    m_currentUrl.clear();
    emit closed();
}

void EmbedTabBase::onHideApp()
{
    // A locked device leaves the window where it is, but hideApp() is emitted in either case.
    if (m_window && !m_deviceLocked) {
        qCDebug(embedtabLog) << "Lowering the window on the tab program's request";
        m_window->lower();
    }
    emit hideApp();
}

void EmbedTabBase::watchDeviceLock()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QDBusMessage call = QDBusMessage::createMethodCall(Wicketd::ServiceName, Wicketd::DevlockPath,
                                                             Wicketd::DevlockInterface, Wicketd::GetState);
    // Asked asynchronously, so that creating a tab does not wait for the service. On an error
    // m_deviceLocked keeps its value; an answer goes through the same handler as later change
    // signals.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<int> reply = *finished;
        if (reply.isError()) {
            qCDebug(embedtabLog) << "No device-lock state, taking the device as unlocked:" << reply.error().message();
            return;
        }
        onDeviceLockChanged(reply.value());
    });
    bus.connect(Wicketd::ServiceName, Wicketd::DevlockPath, Wicketd::DevlockInterface, Wicketd::StateChangedSignal,
                this, SLOT(onDeviceLockChanged(int)));
}

void EmbedTabBase::onDeviceLockChanged(int state)
{
    qCDebug(embedtabLog) << "Device-lock state:" << state;
    // Every state but 0 counts as locked: 0 gives false, 1 and 3 both give true.
    m_deviceLocked = state != 0;
}

void EmbedTabBase::watchWindowLifecycle()
{
    if (!m_window)
        return;
    connect(m_window, &QWindow::activeChanged, this, [this] { afterWindowSettles(&EmbedTabBase::checkActive); });
    connect(m_window, &QWindow::visibilityChanged, this,
            [this] { afterWindowSettles(&EmbedTabBase::checkVisibility); });
}

void EmbedTabBase::afterWindowSettles(void (EmbedTabBase::*check)())
{
    // Checks are not merged: two notifications 10 ms apart give two checks, each about 100 ms
    // after its own notification and each reading the window's state at that moment.
    QTimer::singleShot(WindowSettleMs, this, [this, check] { (this->*check)(); });
}

void EmbedTabBase::checkActive()
{
    if (!m_window)
        return;
    qCDebug(embedtabLog) << "Window active:" << m_window->isActive();
    // Losing activity does nothing; hiding is left to checkVisibility(), which looks for a
    // minimised window.
    if (!m_window->isActive() || m_deviceLocked)
        return;
    resumeInteraction();
    qCDebug(embedtabLog) << "Window was restored";
}

void EmbedTabBase::checkVisibility()
{
    if (!m_window)
        return;
    qCDebug(embedtabLog) << "Window visibility:" << m_window->visibility();
    const bool minimised = m_window->visibility() == QWindow::Minimized;
    if (!minimised && !m_deviceLocked) {
        qCDebug(embedtabLog) << "Window was restored";
        resumeInteraction();
    }
    // The lock holds back a resume but not a hide: a window minimised on a locked device still
    // leads to hideInteraction().
    if (!minimised)
        return;
    if (m_deviceLocked)
        qCDebug(embedtabLog) << "Window was hided";
    hideInteraction();
}

void EmbedTabBase::resumeInteraction()
{
    if (m_currentUrl.isEmpty()) {
        qCWarning(embedtabLog) << "EmbedTabBase::resumeInteraction called with empty URL";
        return;
    }
    // A resume brings back a tab that runs; it never starts the tab program.
    if (!isProcessActive())
        return;
    qCDebug(embedtabLog).noquote() << "resumeInteraction" << m_currentUrl;
    // Resuming repeats the page request for the stored URL. If the program is not connected yet,
    // open() merely logs that it is waiting.
    open(m_currentUrl);
}

void EmbedTabBase::hideInteraction()
{
    if (!isProcessActive())
        return;
    // The program runs but there is no proxy, either because it is still connecting or because it
    // did not serve its interface.
    if (!m_proxy) {
        emit loadError(m_currentUrl, LoadError::UnknownError);
        return;
    }
    const QDBusMessage reply = m_proxy->call(TabProgram::HideEmbedTab);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(embedtabLog).noquote() << "HideEmbedTab failed:" << reply.errorName() << reply.errorMessage();
        emit loadError(m_currentUrl, LoadError::UnknownError);
    }
}
