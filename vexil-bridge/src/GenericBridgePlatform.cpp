/*
 * Answers the commands of tools and relays those meant for an application to the driver that
 * announced its name. initializeCommand ties a tool's connection to a name in appNames, appConnect
 * ties a name to a driver's connection in appSockets, and removeClient clears both. Forwarded
 * commands end in sendToAppSocket, which runs an event loop until the driver's reply arrives
 * through appReply and takeReply, or until it gives up. Other messages are handled during that
 * wait and connections may be released, so code that uses a tool's connection afterwards must hold
 * it in a QPointer.
 */
#include "GenericBridgePlatform.h"

#include "ApplicationId.h"
#include "ITransportClient.h"
#include "InvokeByName.h"
#include "QABridge.h"
#include "RefusalLog.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <caller/SocketPeer.h>
#include <common/BoundedFile.h>
#include <common/DisplayText.h>
#include <unistd.h>

namespace {

constexpr int ShellTimeoutMs = 30000;
// Real formats hold a few dozen characters.
constexpr int MaxDateFormatLength = 256;

// The answer when no driver gives one. It has the form of a reply to a tool, so queryEngineInfo
// can parse it and a tool sees status 1.
QByteArray defaultReply()
{
    return QJsonDocument(QJsonObject{{"status", 1}, {"value", ""}}).toJson(QJsonDocument::Compact);
}

// Bytes become a JSON string, or null when there are none, so an empty byte array and an empty
// QString are answered differently: null against "".
QJsonValue toJson(const QVariant &value)
{
    if (value.userType() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return bytes.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(bytes));
    }
    if (value.userType() == QMetaType::QJsonObject)
        return value.toJsonObject();
    return QJsonValue::fromVariant(value);
}

// Cuts at the first zero byte: "ab", a zero and "cd" give "ab". Without a zero the bytes are
// converted whole.
QString untilZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

// Blank strings count as empty, but the number 0 and false do not: they reach the default case as
// valid values that are not null.
bool isEmptyElement(const QVariant &element)
{
    switch (element.userType()) {
    case QMetaType::QVariantList:
        return element.toList().isEmpty();
    case QMetaType::QVariantMap:
        return element.toMap().isEmpty();
    case QMetaType::QString:
        return element.toString().trimmed().isEmpty();
    default:
        return !element.isValid() || element.isNull();
    }
}

} // namespace

// One command waiting in sendToAppSocket. It lives on the stack of that call while m_forwards
// points to it, so it must leave the list before the call returns.
struct GenericBridgePlatform::PendingForward {
    // Becomes null when the connection is released during the wait, so a later connection at the
    // same address is not mistaken for it.
    QPointer<ITransportClient> connection;
    QEventLoop loop;
    QByteArray reply;
    // Kept apart from the reply's bytes, so that an empty reply still counts as one.
    bool replied = false;
};

GenericBridgePlatform::GenericBridgePlatform(QObject *parent, int forwardTimeoutMs)
    : IBridgePlatform(parent)
    , waitLoop(new QEventLoop(this))
    , m_forwardTimeoutMs(forwardTimeoutMs)
{
    qDebug() << "GenericBridgePlatform::GenericBridgePlatform(QObject*)";
    bridge = qobject_cast<QABridge *>(parent);
    // appReply emits this signal; the connection made here is what brings a driver's reply back to
    // the command waiting for it.
    connect(this, &IBridgePlatform::applicationReply, this, &GenericBridgePlatform::takeReply);
}

GenericBridgePlatform::~GenericBridgePlatform() = default;

// Logs the reply in full, so output that may be private goes through socketReplyOfContent, which
// logs only its size.
void GenericBridgePlatform::socketReply(ITransportClient *socket, const QVariant &value, int status)
{
    const QJsonObject reply{{"status", status}, {"value", toJson(value)}};
    const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    qDebug() << Q_FUNC_INFO << reply.size() << "Reply is:" << text.constData();
    socket->write(text);
    socket->flush();
}

void GenericBridgePlatform::socketReplyOfContent(ITransportClient *socket, const QVariant &value, int status)
{
    const QByteArray text =
        QJsonDocument(QJsonObject{{"status", status}, {"value", toJson(value)}}).toJson(QJsonDocument::Compact);
    qDebug() << Q_FUNC_INFO << "Reply is:" << text.size() << "bytes";
    socket->write(text);
    socket->flush();
}

QByteArray GenericBridgePlatform::actionMessage(const QString &action, const QVariant &params)
{
    const QJsonObject message{{"cmd", "action"}, {"action", action}, {"params", toJson(params)}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

void GenericBridgePlatform::replyEmpty(ITransportClient *socket)
{
    socketReply(socket, QString());
}

namespace {

// Names arrive as QString and the facts about a process as std::string, hence the two overloads.
QString shown(const QString &text)
{
    return QString::fromStdString(Common::displayText(text.toStdString()));
}

QString shown(const std::string &text)
{
    return QString::fromStdString(Common::displayText(text));
}

} // namespace

// Admission goes in order: the connection must be open, the name valid, and the user known and
// permitted; only then is the present driver examined. A refusal with a reason closes the
// connection, while success records it under the name.
void GenericBridgePlatform::appConnect(ITransportClient *socket, const QString &appName)
{
    const QString shownName = shown(appName);
    qDebug().noquote() << Q_FUNC_INFO << socket << shownName;
    // A connection closed while its earlier messages were handled is about to be released: nothing
    // may keep it.
    if (!socket->isOpen() || !socket->isConnected()) {
        qWarning().noquote() << Q_FUNC_INFO << "Ignoring the announcement of" << shownName << "on" << socket
                             << "which is closed";
        return;
    }
    // Whoever announces a name receives the commands of the tools that drive it and answers for it.
    const std::optional<uid_t> uid = socket->peerUid();
    const QString shownUser = RefusalLog::user(uid);
    // Empty means admitted so far. The first rule broken gives the reason and the later ones are
    // not asked; root and the bridge's own effective user pass without refuseDriver.
    QString refusal;
    if (!ApplicationId::isValid(appName))
        refusal = QStringLiteral("it is no application id");
    else if (!uid)
        refusal = QStringLiteral("its user is not known");
    else if (*uid != 0 && *uid != geteuid())
        refusal = refuseDriver(socket, *uid, appName);
    // Who runs the application now decides who drives it, not who announced first: a driver that
    // is no longer fit goes, and a fit one gives way only to root's or to that of the process that
    // the bridge launched for the name.
    ITransportClient *live = refusal.isEmpty() ? confirmedDriver(appName) : nullptr;
    // A driver whose peer has already closed can be replaced without asking takesOver, and a
    // connection that announces its own name again replaces nothing. The user id used below is
    // known, since live stays null after a refusal.
    const bool replaced = live && live != socket && !live->peerHasClosed();
    if (replaced && !takesOver(socket, *uid, appName))
        refusal = QStringLiteral("it has a driver, which only root's or that of the process launched for it replaces");
    if (!refusal.isEmpty()) {
        RefusalLog::warn(
            Q_FUNC_INFO, uid,
            QStringLiteral("Refusing the announcement of %1 by user %2 : %3").arg(shownName, shownUser, refusal));
        socket->close();
        return;
    }
    if (replaced) {
        qWarning().noquote() << Q_FUNC_INFO << "The driver of" << shownName << "of user"
                             << RefusalLog::user(live->peerUid()) << "on" << live << "gives way to that of user"
                             << shownUser << "on" << socket;
        // The name is freed before the abort, so whatever the abort sets off no longer finds the
        // old driver under it. removeClient erases only entries that still point to the connection
        // it is given, so the new driver's entry outlasts the old one's removal.
        appSockets.remove(appName);
        live->abort();
    }
    socket->markAnnounced();
    // A connection that announces an application is a driver, so it no longer counts as a tool
    // bound to a name.
    appNames.remove(socket);
    // Wakes a wait for a driver to appear. A takeover, or the same connection repeating its name,
    // wakes nobody, as the name had a driver already. quit only marks the loop to end, so the
    // waiter goes on after the insert below.
    if (!replaced && live != socket && waitLoop->isRunning())
        waitLoop->quit();
    appSockets.insert(appName, socket);
    // What it is admitted for, so that it goes once its process runs something else.
    if (const Caller::SocketPeer *process = socket->peerProcess(); process && !m_driverPrograms.contains(socket)) {
        // Recorded once for a connection: announcing a second name does not renew the program, so
        // unfitDriver keeps comparing with the first. Without facts nothing is recorded, and the
        // next announcement on the connection tries again.
        if (const Caller::Identity now = process->now(); now.facts)
            m_driverPrograms.insert(socket, now.facts->executable);
    }
}

// Whoever gets this far has passed the checks of appConnect; this rule alone decides about
// replacing a driver that is fit and still connected.
bool GenericBridgePlatform::takesOver(ITransportClient *, uid_t uid, const QString &)
{
    return uid == 0;
}

// This is more than a lookup: a driver that no longer qualifies is taken out of appSockets and
// aborted. Some callers ignore the result and call it for that effect alone.
ITransportClient *GenericBridgePlatform::confirmedDriver(const QString &appName)
{
    ITransportClient *driver = appSockets.value(appName);
    if (!driver)
        return nullptr;
    const QString unfit = unfitDriver(driver, appName);
    if (unfit.isEmpty())
        return driver;
    RefusalLog::warn(Q_FUNC_INFO, driver->peerUid(),
                     QStringLiteral("Dropping the driver of %1 of user %2 : %3")
                         .arg(shown(appName), RefusalLog::user(driver->peerUid()), unfit));
    appSockets.remove(appName);
    driver->abort();
    return nullptr;
}

// An empty answer means fit. That is also the answer when the peer's process or its recorded
// program is not known, as there is nothing to compare. The process is asked anew each time,
// because it can start another program while it keeps the connection.
QString GenericBridgePlatform::unfitDriver(ITransportClient *driver, const QString &)
{
    const Caller::SocketPeer *process = driver->peerProcess();
    const auto admitted = m_driverPrograms.constFind(driver);
    if (!process || admitted == m_driverPrograms.cend())
        return {};
    const Caller::Identity now = process->now();
    if (!now.facts)
        return QStringLiteral("its process is gone (%1)").arg(shown(now.reason));
    if (now.facts->executable != *admitted)
        return QStringLiteral("its process runs %1 now, not %2").arg(shown(now.facts->executable), shown(*admitted));
    return {};
}

// Empty when no program was recorded for the connection.
std::string GenericBridgePlatform::driverProgram(ITransportClient *driver) const
{
    return m_driverPrograms.value(driver);
}

// appConnect takes any text as a refusal and an empty string as consent, so a rule that admits
// further users has to return an empty string for them.
QString GenericBridgePlatform::refuseDriver(ITransportClient *, uid_t, const QString &)
{
    return QStringLiteral("only root and the bridge's user may drive applications here");
}

// Looks the name up by connection and stops at the first match. A connection with several names is
// thus reported under one of them, which is enough for takeReply: it matches by connection and
// uses the name only in its log.
void GenericBridgePlatform::appReply(ITransportClient *socket, const QByteArray &cmd)
{
    // A driver's reply may hold what was typed into the application.
    qDebug() << Q_FUNC_INFO << socket << cmd.size() << "bytes";
    for (auto it = appSockets.cbegin(); it != appSockets.cend(); ++it) {
        if (it.value() == socket) {
            emit applicationReply(socket, it.key(), cmd);
            return;
        }
    }
    qWarning() << Q_FUNC_INFO << "No app for" << socket;
}

// Waits nest, so several commands may be pending on one connection. If B starts inside the loop of
// A, the first reply goes to A and the second to B: A is then passed over because replied is set,
// although its loop cannot return before that of B.
void GenericBridgePlatform::takeReply(ITransportClient *client, const QString &appName, const QByteArray &data)
{
    // A reply belongs to the oldest command still waiting on the connection it came from.
    for (PendingForward *forward : std::as_const(m_forwards)) {
        if (forward->connection == client && !forward->replied) {
            qDebug() << Q_FUNC_INFO << "Received bytes from app:" << appName << client;
            forward->reply = data;
            forward->replied = true;
            forward->loop.quit();
            return;
        }
    }
    qWarning() << Q_FUNC_INFO << "Dropping a reply of" << appName << client << "that no command waits for";
}

// Forgets the connection in both roles, as tool and as driver. closeAppCommand watches for the
// name to leave appSockets, which happens here when a driver's connection goes.
void GenericBridgePlatform::removeClient(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    if (appNames.contains(socket)) {
        qDebug() << Q_FUNC_INFO << "removing client socket:" << appNames.value(socket);
        appNames.remove(socket);
    }
    // A connection may have announced several names; none may outlive it.
    for (auto it = appSockets.begin(); it != appSockets.end();) {
        if (it.value() == socket) {
            qDebug() << Q_FUNC_INFO << "removing application socket:" << it.key() << socket;
            it = appSockets.erase(it);
        } else {
            ++it;
        }
    }
    // The connection object is released after this, and a later one may get its address.
    appPaths.remove(socket);
    appArguments.remove(socket);
    m_driverPrograms.remove(socket);
}

// Splits at blanks: the last word is the application and the words before it are its arguments.
// "-a -b /usr/bin/app" gives the arguments -a and -b and, if that file exists, the name "app";
// otherwise the last word itself is the name. No reply is sent from here.
void GenericBridgePlatform::initializeCommand(ITransportClient *socket, const QString &appName)
{
    qDebug() << Q_FUNC_INFO << socket << appName;
    const QStringList words = appName.split(QLatin1Char(' '));
    QString path = appName;
    if (words.size() > 1) {
        path = words.last();
        appArguments.insert(socket, words.mid(0, words.size() - 1));
    }
    QString name = path;
    const QFileInfo info(path);
    if (info.exists()) {
        name = info.fileName();
        qDebug() << Q_FUNC_INFO << "Got app name:" << name << "Got full path:" << path;
        // Present only for a file that was found; queryAppStateCommand and
        // executeCommand_system_launchAppOutOfJail decide by whether this entry exists.
        appPaths.insert(socket, path);
    }
    if (appNames.contains(socket))
        qWarning() << Q_FUNC_INFO << "Socket already known:" << appNames.value(socket);
    appNames.insert(socket, name);
}

// Starts nothing and replies the same with or without a driver; only the log tells the difference.
void GenericBridgePlatform::appConnectCommand(ITransportClient *socket)
{
    const QString name = appNames.value(socket);
    qDebug() << Q_FUNC_INFO << socket << name << appSockets.value(name);
    replyEmpty(socket);
}

// Closing the application is optional, but a tool that is still there is answered and disconnected
// in either case. The reply comes before the close, since nothing can be written after it.
void GenericBridgePlatform::appDisconnectCommand(ITransportClient *socket, bool autoLaunch)
{
    const QString name = appNames.value(socket);
    qDebug() << Q_FUNC_INFO << socket << (autoLaunch ? "true" : "false") << name;
    const QPointer<ITransportClient> guard(socket);
    if (appSockets.value(name)) {
        if (autoLaunch)
            sendToAppSocket(name, actionMessage(QStringLiteral("closeApp"), QStringList{name}));
        if (!guard)
            return;
        appNames.remove(socket);
        qDebug() << Q_FUNC_INFO << name;
    }
    replyEmpty(socket);
    if (socket->isOpen())
        socket->close();
}

// Asking is enough to drop an unfit driver, so a name can lose its entry in appSockets here.
bool GenericBridgePlatform::isActive(const QString &appName)
{
    return confirmedDriver(appName) != nullptr;
}

// Launches the application named in the command, not the one bound to the connection. The result
// goes back as the status: 0 for success, 1 for failure.
void GenericBridgePlatform::startActivityCommand(ITransportClient *socket, const QString &appName,
                                                 const QVariantList &params)
{
    QStringList arguments;
    for (const QVariant &param : params)
        arguments.append(param.toString());
    qDebug().noquote() << Q_FUNC_INFO << appName + "(" + arguments.join(QLatin1String(", ")) + ")";
    socketReply(socket, QString(), lauchAppStandalone(socket, appName, arguments) ? 0 : 1);
}

// The tool's answer comes from forwardToApp at the end, even after a failed launch: without a
// driver it is unknown_app with status 1. The failure itself is only logged.
void GenericBridgePlatform::launchAppCommand(ITransportClient *socket)
{
    const QString name = appNames.value(socket);
    qDebug() << Q_FUNC_INFO << "Socket:" << socket << "AppName:" << name
             << "ApplicationSocket:" << appSockets.value(name);
    // Asked before the launch, so that it tells of an instance that was already there and not of
    // the one started below.
    const bool prestart = isPrestartRunning(name);
    qDebug() << Q_FUNC_INFO << "isPrestartMode:" << (prestart ? "true" : "false");
    const QPointer<ITransportClient> guard(socket);
    if (!isActive(name)) {
        if (lauchAppPlatform(socket))
            qDebug() << Q_FUNC_INFO << "launchAppCommand successful (app launched)";
        else
            qDebug().noquote() << Q_FUNC_INFO << QStringLiteral("lauchAppPlatform failed: %1").arg(launchError);
    }
    if (prestart && guard)
        finalizePrestart(socket);
    if (guard)
        forwardToApp(socket, QStringLiteral("activateApp"), QStringList{name});
}

// The id is only logged; what gets launched is the application bound to the connection.
void GenericBridgePlatform::activateAppCommand(ITransportClient *socket, const QString &appId)
{
    qDebug() << Q_FUNC_INFO << socket << appId;
    launchAppCommand(socket);
}

// Two waits follow each other: one for the driver's answer, which is not passed on, and one for
// the driver's connection to go. The tool gets an empty reply even when the second wait runs out.
void GenericBridgePlatform::closeAppCommand(ITransportClient *socket)
{
    const QString name = appNames.value(socket);
    if (!isActive(name)) {
        qWarning() << Q_FUNC_INFO << "App" << name << "is not active";
        socketReply(socket, QString(), 1);
        return;
    }
    const QPointer<ITransportClient> guard(socket);
    // The answer is the application's: by its size.
    qDebug() << Q_FUNC_INFO
             << sendToAppSocket(name, actionMessage(QStringLiteral("closeApp"), QStringList{name})).size() << "bytes";

    // Until the driver's connection is gone, for eleven ticks at most.
    QEventLoop loop;
    QTimer ticks;
    int count = 0;
    connect(
        &ticks, &QTimer::timeout, &loop,
        [&] {
            // The count rises only while the name is still present. Eleven ticks of 500 ms make
            // 5.5 seconds at most.
            if (!appSockets.contains(name) || ++count > 10)
                loop.quit();
        },
        Qt::DirectConnection);
    ticks.start(500);
    loop.exec();
    if (guard)
        replyEmpty(socket);
}

// Unlike closeAppCommand, this hands the driver's own answer to the tool and does not wait for the
// driver's connection to go.
void GenericBridgePlatform::terminateAppCommand(ITransportClient *socket, const QString &appId)
{
    const QString name = appNames.value(socket);
    qDebug() << Q_FUNC_INFO << socket << appId << name;
    if (!isActive(name)) {
        qWarning() << Q_FUNC_INFO << "App" << name << "is not active";
        socketReply(socket, false, 1);
        return;
    }
    // The tool's connection may be released during this call, so only the copied name is used
    // after it.
    forwardToApp(socket, QStringLiteral("closeApp"), QStringList{name});
    appSockets.insert(name, nullptr);
}

void GenericBridgePlatform::queryAppStateCommand(ITransportClient *socket, const QString &appName)
{
    qDebug() << Q_FUNC_INFO << socket << appName;
    // A tool whose application file was found asks about its own application, whatever name it
    // sends; for others the name sent counts.
    const QString name = appPaths.contains(socket) ? appNames.value(socket) : appName;
    // Called for its effect alone: once an unfit driver is dropped, the lookup below answers
    // NOT_RUNNING for it.
    confirmedDriver(name);
    if (!appSockets.contains(name)) {
        socketReply(socket, QStringLiteral("NOT_RUNNING"));
        return;
    }
    forwardToApp(socket, QStringLiteral("queryAppState"), QStringList{name});
}

// Reached through executeScript as "system:launchAppOutOfJail". It insists on a file found by
// initializeCommand, then launches as launchAppCommand does.
void GenericBridgePlatform::executeCommand_system_launchAppOutOfJail(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    if (!appPaths.contains(socket)) {
        socketReply(socket, QStringLiteral("Application binary not found!"), 1);
        return;
    }
    launchAppCommand(socket);
}

// pgrep -af matches whole command lines and prints them, so -prestart can be looked for in its
// output. The wait blocks for up to 30 seconds, and if pgrep cannot be started the output is empty
// and the answer false.
bool GenericBridgePlatform::isPrestartRunning(const QString &name)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-af"), name}, QIODevice::ReadWrite);
    pgrep.waitForFinished(ShellTimeoutMs);
    return pgrep.readAllStandardOutput().contains("-prestart");
}

// Decides whether a prestarted instance can be kept. FULLY_INIT keeps it, NOT_FULLY_INIT ends the
// questions at once, and any other answer, such as the empty one after a timeout, leads to another
// try, up to four in all. Without FULLY_INIT the instance is told to close and the application is
// launched again.
void GenericBridgePlatform::finalizePrestart(ITransportClient *socket)
{
    const QString name = appNames.value(socket);
    const QPointer<ITransportClient> guard(socket);
    for (int attempt = 0; attempt < 4 && guard; ++attempt) {
        const QString answer = queryEngineInfo(socket, QStringLiteral("isUiDumpValid"), {});
        if (answer.compare(QLatin1String("FULLY_INIT"), Qt::CaseInsensitive) == 0)
            return;
        if (answer.compare(QLatin1String("NOT_FULLY_INIT"), Qt::CaseInsensitive) == 0)
            break;
        // Sleeping holds this thread's event loop, so between the tries no reply is taken; that
        // happens inside queryEngineInfo.
        QThread::msleep(500);
    }
    qDebug() << Q_FUNC_INFO << "Application is not fully initialized, closing prestart instance.";
    // The name was copied before the first wait, so the instance is told to close even if the tool
    // has left meanwhile.
    sendToAppSocket(name, actionMessage(QStringLiteral("closeApp"), QStringList{name}));
    // At most ten sleeps of 100 ms, so one second plus the time that pgrep takes. The count rises
    // inside the log statement below, and removing that statement would take away the loop's
    // bound.
    for (int sleeps = 0; sleeps < 10 && isPrestartRunning(name);) {
        QThread::msleep(100);
        qDebug() << Q_FUNC_INFO << "Waiting for prestart termination, iteration:" << ++sleeps;
    }
    if (!guard)
        return;
    if (lauchAppPlatform(socket))
        qDebug() << Q_FUNC_INFO << "Relaunch successful after closing prestart instance.";
    else
        qDebug().noquote() << Q_FUNC_INFO << QStringLiteral("lauchAppPlatform failed: %1").arg(launchError);
}

// Gives the reply's value as text, or an empty string when the reply is no JSON object or the
// value no string. The default reply parses as well and gives an empty string, so a timeout looks
// like an empty answer.
QString GenericBridgePlatform::queryEngineInfo(ITransportClient *socket, const QString &command,
                                               const QStringList &args)
{
    const QByteArray reply = sendToAppSocket(appNames.value(socket), actionMessage(command, args));
    qDebug() << Q_FUNC_INFO << "Command:" << command << "Response:" << reply.size() << "bytes";
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning() << Q_FUNC_INFO << "Failed to parse response for command:" << command
                   << "Error:" << error.errorString();
        return {};
    }
    return document.object().value(QLatin1String("value")).toString();
}

// Installs nothing but still replies, since silence would leave the tool waiting; the commands
// below that only log and reply work alike.
void GenericBridgePlatform::installAppCommand(ITransportClient *socket, const QString &appPath)
{
    qDebug() << Q_FUNC_INFO << socket << appPath;
    replyEmpty(socket);
}

void GenericBridgePlatform::removeAppCommand(ITransportClient *socket, const QString &appName)
{
    qDebug() << Q_FUNC_INFO << socket << appName;
    replyEmpty(socket);
}

void GenericBridgePlatform::isAppInstalledCommand(ITransportClient *socket, const QString &rpmName)
{
    qDebug() << Q_FUNC_INFO << socket << rpmName;
    replyEmpty(socket);
}

// The data is Base64 text. Opening for writing empties an existing file first, so its old content
// is gone whatever the write returns.
void GenericBridgePlatform::pushFileCommand(ITransportClient *socket, const QString &path, const QString &data)
{
    qDebug() << Q_FUNC_INFO << socket << path << data.size();
    if (data.isEmpty())
        qWarning() << Q_FUNC_INFO << "Received empty file!";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << Q_FUNC_INFO << socket << "Error opening file!" << file.errorString();
        socketReply(socket, QString(), 1);
        return;
    }
    const qint64 written = file.write(QByteArray::fromBase64(data.toLatin1()));
    // Zero counts as failure too, so empty data is answered with status 1.
    if (written <= 0) {
        qWarning() << Q_FUNC_INFO << socket << "Error saving file!";
        socketReply(socket, QString(), 1);
        return;
    }
    replyEmpty(socket);
}

// Whatever keeps the file from being read ends in the same reply, an empty value with status 1;
// the reason goes to the log alone.
void GenericBridgePlatform::pullFileCommand(ITransportClient *socket, const QString &path)
{
    qDebug() << Q_FUNC_INFO << socket << path;
    // A FIFO would hold the bridge for good and a device such as /dev/zero would fill its memory.
    std::string error;
    std::optional<std::string> content = Common::readRegularFile(
        QFile::encodeName(path).toStdString(), std::size_t(MaxPulledFileBytes), Common::Links::Follow, &error);
    if (!content) {
        qWarning() << Q_FUNC_INFO << "Can't find file" << path << error.c_str();
        socketReply(socket, QString(), 1);
        return;
    }
    qDebug() << Q_FUNC_INFO << socket << content->size();
    if (content->empty()) {
        // An empty byte array is answered as null.
        socketReply(socket, QByteArray());
        return;
    }
    // The reply as socketReply would make it, built in one buffer: the file's text is encoded piece by
    // piece, and the file goes before the reply is written, so that a large file costs its size and
    // that of its text once each, and the log shows its length alone.
    static const QByteArray Prefix = R"({"status":0,"value":")";
    static const QByteArray Suffix = R"("})";
    QByteArray reply;
    // Base64 makes four characters of every three bytes or part of them: 4 bytes give (4 + 2) / 3
    // * 4 = 8. Reserving the full size spares the buffer from growing, and being copied, while the
    // pieces are appended.
    reply.reserve(Prefix.size() + int((content->size() + 2) / 3 * 4) + Suffix.size());
    // status stands before value because QJsonObject sorts its keys, so both ways of building a
    // reply give the same order. Base64 text needs no escaping inside the quotes.
    reply.append(Prefix);
    // A multiple of three, so every piece but the last encodes without padding and the pieces join
    // into the encoding of the whole file: 3,145,728 bytes become 4,194,304 characters.
    constexpr std::size_t Piece = 3 * 1024 * 1024;
    // fromRawData copies nothing, so content must stay in place until the last piece is encoded.
    for (std::size_t at = 0; at < content->size(); at += Piece)
        reply.append(
            QByteArray::fromRawData(content->data() + at, int(std::min(Piece, content->size() - at))).toBase64());
    reply.append(Suffix);
    content.reset();
    qDebug() << Q_FUNC_INFO << "Reply is:" << reply.size() << "bytes";
    socket->write(reply);
    socket->flush();
}

void GenericBridgePlatform::lockCommand(ITransportClient *socket, double seconds)
{
    qDebug() << Q_FUNC_INFO << socket << seconds;
    replyEmpty(socket);
}

void GenericBridgePlatform::unlockCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::isLockedCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getCurrentContextCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getDeviceTimeCommand(ITransportClient *socket, const QString &dateFormat)
{
    qDebug() << Q_FUNC_INFO << socket << dateFormat.left(MaxDateFormatLength);
    // Formatting costs the square of a run of one letter: 80,000 took seconds, a megabyte minutes.
    if (dateFormat.size() > MaxDateFormatLength) {
        qWarning() << Q_FUNC_INFO << "Refusing a date format of" << dateFormat.size() << "characters";
        socketReply(socket, QStringLiteral("The date format is longer than %1 characters").arg(MaxDateFormatLength), 1);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // Without a format the tool gets the default text form of Qt.
    if (dateFormat.isEmpty()) {
        socketReply(socket, now.toString());
        return;
    }
    // Turns the tool's letters into those of Qt: "YYYY-MM-DD" becomes "yyyy-MM-dd".
    QString pattern = dateFormat;
    pattern.replace(QLatin1String("YYYY"), QLatin1String("yyyy"))
        .replace(QLatin1String("YY"), QLatin1String("yy"))
        .replace(QLatin1String("DD"), QLatin1String("dd"))
        .replace(QLatin1String("D"), QLatin1String("d"));
    // ZZ is looked for before Z, which would match each half of it. A placeholder holds the
    // offset's place until the date is formatted; its single quotes make Qt copy the letters
    // instead of reading them as format codes.
    bool offset = true;
    if (pattern.contains(QLatin1String("ZZ")))
        pattern.replace(QLatin1String("ZZ"), QLatin1String("'__TZ_NO_COLON__'"));
    else if (pattern.contains(QLatin1Char('Z')))
        pattern.replace(QLatin1Char('Z'), QLatin1String("'__TZ_COLON__'"));
    else
        offset = false;
    QString text = now.toString(pattern);
    if (offset) {
        // An RFC 2822 date ends in the offset, such as "+0300"; a colon after its first three
        // characters makes "+03:00".
        const QString noColon = now.toString(Qt::RFC2822Date).right(5);
        const QString colon = noColon.left(3) + QLatin1Char(':') + noColon.right(2);
        text.replace(QLatin1String("__TZ_COLON__"), colon).replace(QLatin1String("__TZ_NO_COLON__"), noColon);
    }
    socketReply(socket, text);
}

void GenericBridgePlatform::setNetworkConnectionCommand(ITransportClient *socket, double connectionType)
{
    qDebug() << Q_FUNC_INFO << socket << connectionType;
    replyEmpty(socket);
}

// Answers with a fixed value and does not ask the device.
void GenericBridgePlatform::getNetworkConnectionCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    socketReply(socket, int(NetworkConnectionWifi));
}

void GenericBridgePlatform::resetCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::mobileShakeCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getSettingsCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getContextsCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getCurrentPackageCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::toggleLocationServicesCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::openNotificationsCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getGeoLocationCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getLogTypesCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    replyEmpty(socket);
}

void GenericBridgePlatform::getLogCommand(ITransportClient *socket, const QString &type)
{
    qDebug() << Q_FUNC_INFO << socket << type;
    replyEmpty(socket);
}

void GenericBridgePlatform::setGeoLocationCommand(ITransportClient *socket, const QVariant &location)
{
    qDebug() << Q_FUNC_INFO << socket << location;
    replyEmpty(socket);
}

void GenericBridgePlatform::startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << arguments;
    replyEmpty(socket);
}

void GenericBridgePlatform::stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << arguments;
    replyEmpty(socket);
}

// Sends "mobile:" commands back through the bridge as ordinary actions and leaves the others to
// executeScript.
void GenericBridgePlatform::executeCommand(ITransportClient *socket, const QString &command, const QVariant &paramsArg)
{
    // The parameters may hold a password ("system:unlock"); only the route is logged.
    qDebug() << Q_FUNC_INFO << socket << command;
    if (command.startsWith(QLatin1String("mobile:"))) {
        handleMobileCommand(socket, command, paramsArg);
        return;
    }
    executeScript(socket, command, paramsArg);
}

// There is no branch for "mobile:" here, so a command such as "mobile:x" goes to the application
// as a script.
void GenericBridgePlatform::executeAsyncCommand(ITransportClient *socket, const QString &command,
                                                const QVariant &paramsArg)
{
    qDebug() << Q_FUNC_INFO << socket << command;
    executeScript(socket, command, paramsArg);
}

// Takes only commands of exactly two parts: "shell" and "a:b:c" get an empty reply. "system:shell"
// runs the method executeCommand_system_shell of this object, and any other first part sends the
// command to the application.
void GenericBridgePlatform::executeScript(ITransportClient *socket, const QString &command, const QVariant &paramsArg)
{
    const QStringList parts = command.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        replyEmpty(socket);
        return;
    }
    if (parts.first() == QLatin1String("system")) {
        // The prefix confines what a tool can call by name to methods beginning with
        // executeCommand_system_, so giving a method such a name offers it to tools.
        const QString method = QLatin1String("executeCommand_") + QString(command).replace(QLatin1Char(':'), '_');
        // Parameters that are not a list are dropped, and the method is called as if none were
        // given.
        execute(socket, method, paramsArg.userType() == QMetaType::QVariantList ? paramsArg.toList() : QVariantList());
        return;
    }
    forwardToApp(socket, QStringLiteral("execute"), QVariantList{command, paramsArg});
}

// A method that was found and called is left to send its own reply; the empty one here covers the
// other cases, so that the tool does not wait in vain.
void GenericBridgePlatform::execute(ITransportClient *socket, const QString &method, const QVariantList &params)
{
    bool found = false;
    if (invokeByName(socket, this, method.toUtf8(), params, &found) && found)
        return;
    qWarning() << Q_FUNC_INFO << method << "not handled!";
    replyEmpty(socket);
}

// Starts the program directly with its arguments as separate words, so no shell splits or expands
// them. Starting and finishing may take 30 seconds each, and this thread handles no other message
// meanwhile.
QVariantMap GenericBridgePlatform::executeCommand_system_shellGeneric(const QVariant &executableArg,
                                                                      const QVariant &paramsArg)
{
    const QString program = executableArg.toString();
    const QStringList arguments = paramsArg.toStringList();
    // The arguments may carry what the tool types, and the output echo it.
    qDebug() << Q_FUNC_INFO << program << arguments.size() << "arguments";
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    const bool started = process.waitForStarted(ShellTimeoutMs);
    const bool finished = started && process.waitForFinished(ShellTimeoutMs);
    // What the program wrote before it was stopped is still read and returned.
    if (started && !finished)
        process.kill();
    const QString out = untilZero(process.readAllStandardOutput());
    const QString err = untilZero(process.readAllStandardError());
    qDebug() << Q_FUNC_INFO << "stdout:" << out.size() << "characters, stderr:" << err.size() << "characters";
    // A program that never ran or was cut short must not look like a success.
    const bool exited = finished && process.exitStatus() == QProcess::NormalExit;
    // -1 stands for a program that did not start, ran out of time or crashed. finished has to be
    // tested as well, because a QProcess that never ran reports NormalExit.
    return {{"stdout", out}, {"stderr", err}, {"exitcode", exited ? process.exitCode() : -1}};
}

// The exit code becomes the reply's status: a program that ends with 3 gives status 3 and its
// standard output as the value. The error output is left out.
void GenericBridgePlatform::executeCommand_system_shell(ITransportClient *socket, const QVariant &executableArg,
                                                        const QVariant &paramsArg)
{
    qDebug() << Q_FUNC_INFO << socket;
    const QVariantMap result = executeCommand_system_shellGeneric(executableArg, paramsArg);
    socketReplyOfContent(socket, result.value("stdout"), result.value("exitcode").toInt());
}

// The whole map is the value here, so a failing program shows in its exitcode member and not in
// the status of the reply.
void GenericBridgePlatform::executeCommand_system_shellIncludeStderr(ITransportClient *socket,
                                                                     const QVariant &executableArg,
                                                                     const QVariant &paramsArg)
{
    qDebug() << Q_FUNC_INFO << socket;
    socketReplyOfContent(socket, executeCommand_system_shellGeneric(executableArg, paramsArg));
}

// Rewrites the command as a plain action message. "mobile: backgroundApp" with [{"seconds": 5}]
// becomes the action "background" with [5]. Otherwise an appId, or failing that a bundleId, is the
// single parameter, and without either the elements that are not empty are passed on. If the first
// element is no map, the action gets no parameters.
void GenericBridgePlatform::handleMobileCommand(ITransportClient *socket, const QString &fullCmd,
                                                const QVariant &paramsArg)
{
    // Seven is the length of "mobile:"; trimming removes a blank after it.
    QString name = fullCmd.mid(7).trimmed();
    QJsonArray params;
    const QVariantList list = paramsArg.toList();
    if (!list.isEmpty() && list.first().userType() == QMetaType::QVariantMap) {
        const QVariantMap options = list.first().toMap();
        QString appId = options.value("appId").toString().trimmed();
        if (appId.isEmpty())
            appId = options.value("bundleId").toString().trimmed();
        if (name == QLatin1String("backgroundApp")) {
            name = QStringLiteral("background");
            // Missing seconds give 0.
            params.append(options.value("seconds").toInt());
        } else if (!appId.isEmpty()) {
            params.append(appId);
        } else {
            for (const QVariant &element : list) {
                if (!isEmptyElement(element))
                    params.append(QJsonValue::fromVariant(element));
            }
        }
    }
    const QJsonDocument message(QJsonObject{{"cmd", "action"}, {"action", name}, {"params", params}});
    // Hands the message to the parent as if the tool had sent it. The call is direct, so the local
    // document is used before it goes out of scope. Method and argument types are matched by name
    // at run time, so a change to either in the parent has to be repeated here.
    QMetaObject::invokeMethod(parent(), "processMessage", Qt::DirectConnection, Q_ARG(ITransportClient *, socket),
                              Q_ARG(QByteArray, message.toJson(QJsonDocument::Compact)), Q_ARG(QJsonDocument, message));
}

// The numbers are fixed; the wait for a driver's reply takes its length from m_forwardTimeoutMs
// instead.
void GenericBridgePlatform::getTimeoutsCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << "Returning timeouts configuration";
    socketReply(socket, QJsonObject{{"script", 30000}, {"pageLoad", 60000}, {"implicit", 5000}});
}

// Uses no application name, so a tool may ask before initializeCommand has bound one.
void GenericBridgePlatform::getStatusCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << "Returning driver status";
    socketReply(socket, QJsonObject{{"ready", true},
                                    {"message", "The server is ready to accept new connections"},
                                    {"build", QJsonObject{{"version", QABridge::Version}}}});
}

// Uses the name bound to the tool's connection; a connection without one is told unknown_app.
void GenericBridgePlatform::forwardToApp(ITransportClient *socket, const QByteArray &data)
{
    if (!appNames.contains(socket)) {
        // Silence would leave the tool waiting for good.
        qWarning() << Q_FUNC_INFO << "Unknown app:" << socket;
        socketReply(socket, QStringLiteral("unknown_app"), 1);
        return;
    }
    forwardToApp(socket, appNames.value(socket), data);
}

// Passes the driver's reply to the tool unchanged. The default reply takes the same way, so a
// timeout reaches the tool as status 1.
void GenericBridgePlatform::forwardToApp(ITransportClient *socket, const QString &appName, const QByteArray &data)
{
    // A driver that is no longer fit goes before it sees the command: the tool hears of no driver.
    confirmedDriver(appName);
    if (!appSockets.contains(appName)) {
        qWarning() << Q_FUNC_INFO << "Unknown app:" << appName << socket;
        socketReply(socket, QStringLiteral("unknown_app"), 1);
        return;
    }
    // The message was logged when it arrived; parsing it again for the log would cost as much.
    qDebug() << Q_FUNC_INFO << socket << appName << data.size() << "bytes";
    const QPointer<ITransportClient> guard(socket);
    const QByteArray reply = sendToAppSocket(appName, data);
    qDebug() << Q_FUNC_INFO << reply.size() << "bytes";
    if (!guard) {
        qWarning() << Q_FUNC_INFO << "The client of" << appName << "left before the reply";
        return;
    }
    // Queued, not waited for: the tool's connection takes it as its peer reads.
    const bool written = socket->write(reply) == reply.size();
    socket->flush();
    qWarning() << Q_FUNC_INFO << "Writing to appium socket:" << (written ? "true" : "false");
}

void GenericBridgePlatform::forwardToApp(ITransportClient *socket, const QString &action, const QVariant &params)
{
    forwardToApp(socket, actionMessage(action, params));
}

// Holds up its caller but not the bridge: the inner event loop goes on handling messages, which
// may start further waits inside this one. Some reply is returned in each case; the default one
// stands for no driver, a lost connection or a timeout.
QByteArray GenericBridgePlatform::sendToAppSocket(const QString &appName, const QByteArray &data)
{
    qDebug() << Q_FUNC_INFO << appName << data.size();
    ITransportClient *connection = confirmedDriver(appName);
    if (!connection)
        qDebug() << Q_FUNC_INFO << "No app socket for" << appName;
    qDebug() << Q_FUNC_INFO << connection;
    if (!connection || !connection->isOpen()) {
        qWarning() << Q_FUNC_INFO << "Can't connect to app socket:" << connection;
        return defaultReply();
    }

    PendingForward forward;
    forward.connection = connection;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &forward.loop, &QEventLoop::quit);
    // A lost connection ends the wait at once, as does its release.
    connect(connection, &ITransportClient::disconnected, &forward.loop, &QEventLoop::quit);
    connect(connection, &QObject::destroyed, &forward.loop, &QEventLoop::quit);
    // Registered before the write, so that a reply arriving while the data goes out already finds
    // its command.
    m_forwards.append(&forward);

    // Queued without waiting: a driver that stops reading holds nothing but its own queue, and is
    // cut off when that is full.
    connection->write(data);
    // Writing may cut the connection off and release it, so the guarded pointer is tested before
    // it is used again.
    if (forward.connection)
        forward.connection->flush();
    // An event loop forgets a quit that came before exec. A reply or a disconnection during the
    // write or the flush is therefore tested here, or the wait would last its full time.
    if (forward.connection && forward.connection->isConnected() && !forward.replied) {
        timer.start(m_forwardTimeoutMs);
        forward.loop.exec();
    }
    m_forwards.removeOne(&forward);
    // A reply that arrived counts even if the connection was lost right after it.
    return forward.replied ? forward.reply : defaultReply();
}
