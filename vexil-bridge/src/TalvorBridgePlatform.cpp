/*
 * Runs the device side of the bridge: it opens a local socket for application drivers, decides
 * which of them may drive which application, and carries out device commands. Driver messages pass
 * a filter that drops commands and hands the rest to the bridge. Who may drive an application
 * depends on the user of the login manager's active seat session, on the process behind the
 * connection as read from the process table, and on whether the application also runs as root. The
 * commands turn a request into calls to system bus services, PackageKit, the rpm database or a
 * password socket and answer through socketReply(). Several of them wait in a nested event loop,
 * so other events, even the loss of an object in use, can happen in the middle of a command.
 */
#include "TalvorBridgePlatform.h"

#include "DesktopEntry.h"
#include "FirstUserSession.h"
#include "ITransportClient.h"
#include "LocalSocketServer.h"
#include "LoginUserData.h"
#include "QABridge.h"
#include "QAScreenRecorder.h"
#include "RefusalLog.h"

#include <PackageKit/Daemon>
#include <PackageKit/Transaction>
#include <caller/SocketPeer.h>
#include <connman-qt5/NetworkManager.h>
#include <connman-qt5/NetworkTechnology.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <caller/Identity.h>
#include <climits>
#include <common/BoundedFile.h>
#include <cstdlib>
#include <dirent.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmts.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString Seat0Path = QStringLiteral("/org/freedesktop/login1/seat/seat0");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// These three are used by callMce() alone, through which the lock commands reach the service.
const QString MceService = QStringLiteral("com.halvik.mce");
const QString MceRequestPath = QStringLiteral("/com/halvik/mce/request");
const QString MceRequestInterface = QStringLiteral("com.halvik.mce.request");
// What the kernel adds to the link of a program file that was deleted or replaced since it started.
constexpr std::string_view DeletedMark = " (deleted)";

/// Runs a local event loop until `sender` emits `signal` or `timeoutMs` passed; whether it emitted.
template <typename Sender, typename Signal>
bool waitForSignal(Sender *sender, Signal signal, int timeoutMs)
{
    // The loop is also the context object of the connection and of the timer, so both end with it
    // and nothing writes to `emitted` after the return. Only a signal emitted from here on counts:
    // callers look at the current state first. Other events run meanwhile, so a caller has to
    // check afterwards that its objects still exist.
    QEventLoop loop;
    bool emitted = false;
    QObject::connect(sender, signal, &loop, [&] {
        // Signal and timeout both end the loop through quit(); only this flag tells them apart.
        emitted = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return emitted;
}

/// A command that waits for PackageKit: it answers once, when its transaction ends or when
/// PackageKit leaves the bus.
class PackageKitWait {
public:
    // Borrows `socket` for the one reply. The watch is set up before any transaction exists, so a
    // daemon that leaves at any point of the command still leads to an answer.
    explicit PackageKitWait(ITransportClient *socket)
        : m_socket(socket)
        , m_watcher(QStringLiteral("org.freedesktop.PackageKit"), QDBusConnection::systemBus(),
                    QDBusServiceWatcher::WatchForUnregistration)
    {
        QObject::connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, &m_loop, [this] {
            qWarning() << "PackageKit left the bus";
            answer(false);
        });
    }

    /// Whether PackageKit is on the system bus or can be started there; answers status 1 when not,
    /// as no transaction would ever end.
    bool daemonReachable()
    {
        // A daemon that is not running is no obstacle as long as the bus can start it, hence the
        // second look at the activatable names. A failed bus query yields false or an empty list
        // and so counts as not reachable.
        const QString name = QStringLiteral("org.freedesktop.PackageKit");
        QDBusConnection system = QDBusConnection::systemBus();
        if (system.isConnected() && (system.interface()->isServiceRegistered(name).value() ||
                                     system.interface()->activatableServiceNames().value().contains(name)))
            return true;
        qWarning() << "PackageKit is not on the system bus";
        // The reply is sent here, so a caller that gets false just returns.
        answer(false);
        return false;
    }

    /// Answers an empty text, status 0 for success and 1 otherwise, unless already answered.
    void answer(bool success)
    {
        // The first answer wins. If a transaction ends and PackageKit then leaves the bus, the
        // second call stops here and the client gets one reply, not two.
        if (m_answered)
            return;
        m_answered = true;
        GenericBridgePlatform::socketReply(m_socket, QString(), success ? 0 : 1);
        m_loop.quit();
    }
    bool answered() const { return m_answered; }
    /// Waits until answered.
    void exec()
    {
        // A quit() that comes before exec() is lost on a QEventLoop. Without this test an answer
        // given before the wait began would leave the loop running with nobody to end it.
        if (!m_answered)
            m_loop.exec();
    }
    // Context object for the callers' connections: their lambdas hold references to this wait and
    // to locals, and must be disconnected when it goes out of scope.
    QEventLoop *loop() { return &m_loop; }

private:
    ITransportClient *m_socket;
    QEventLoop m_loop;
    QDBusServiceWatcher m_watcher;
    bool m_answered = false;
};

/// The object path of the session in a reply to Get of a seat's "ActiveSession" ((so)); empty when
/// the reply is none.
QDBusObjectPath sessionPathOf(const QDBusMessage &reply)
{
    // An error reply, for instance when the login manager is gone, ends here as an empty path,
    // which seatChanged() treats as no session.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a variant, and a structure inside it arrives still undecoded as a
    // QDBusArgument.
    const QDBusArgument argument = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    // The signature is checked before anything is extracted, since reading a structure of another
    // shape would not give these fields. A value that is no QDBusArgument has an empty signature
    // and is turned away as well.
    if (argument.currentSignature() != QLatin1String("(so)"))
        return {};
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    return path;
}

/// The user id in a reply to Get of a session's "User" ((uo)); none when the reply is none.
std::optional<uint> userIdOf(const QDBusMessage &reply)
{
    // No user has to stay distinct from user id 0, which is root; hence an optional instead of a
    // default number.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument argument = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(uo)"))
        return std::nullopt;
    uint uid = 0;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> uid >> path;
    argument.endStructure();
    return uid;
}

/// The answer to a password request: "+" and the password in UTF-8, or "-" alone to cancel.
QByteArray passwordDatagram(const QString &password)
{
    // "abc" becomes "+abc". A missing argument reaches this as an empty string too, so it cancels
    // the request.
    if (password.isEmpty())
        return QByteArrayLiteral("-");
    return '+' + password.toUtf8();
}

/// Sends `datagram` to the datagram socket at `path`; the failure's reply text, or empty.
QString sendDatagram(const QString &path, const QByteArray &datagram)
{
    // Close-on-exec keeps the descriptor out of programs that the bridge starts while it is open.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qWarning() << Q_FUNC_INFO << "socket open failed";
        return QStringLiteral("socket open failed");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // A longer path would be cut to another socket's name: it is refused instead.
    const bool fits = encoded.size() < int(sizeof(address.sun_path));
    // The size test leaves room for the terminating zero: where sun_path has 108 bytes, as on
    // Linux, a path of 107 bytes is copied whole and one of 108 is refused.
    if (fits)
        qstrncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path));
    // With a path that does not fit, connect() is not even tried, and the caller gets the same
    // text as for a failed connect.
    if (!fits || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        qWarning() << Q_FUNC_INFO << "socket connect failed";
        ::close(fd);
        return QStringLiteral("socket connect failed");
    }
    const ssize_t sent = ::send(fd, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL);
    ::close(fd);
    // A datagram goes out whole or not at all, so any other count, including -1, is a failure.
    if (sent != datagram.size()) {
        qWarning() << Q_FUNC_INFO << "socket send failed";
        return QStringLiteral("socket send failed");
    }
    return {};
}

} // namespace

// A session user fixed in `setup` wins, and firstUserId() is then not asked. Otherwise its result
// is a starting value that seatChanged() replaces as soon as the login manager can be queried;
// without a login manager it stays.
TalvorBridgePlatform::TalvorBridgePlatform(QObject *parent, int forwardTimeoutMs, const QString &driverSocket,
                                           const DeviceSetup &setup, std::shared_ptr<TransportBudget> budget)
    : LinuxBridgePlatform(parent, forwardTimeoutMs)
    , localServer(new LocalSocketServer(driverSocket, this, std::move(budget)))
    , setup(setup)
    , sessionUser(setup.sessionUser ? setup.sessionUser : std::optional<uint>(firstUserId()))
{
    qDebug() << "TalvorBridgePlatform::TalvorBridgePlatform(QObject*)";
    // Has to come before followLoggedInUser(), which decodes the ListUsers reply into this type.
    LoginUserData::registerMetaType();
    followLoggedInUser();
    // Messages take the way through processDriverMessage() instead of going straight to the
    // bridge, so that commands are filtered out first.
    connect(localServer, &ITransportServer::commandReceived, this, &TalvorBridgePlatform::processDriverMessage);
    if (bridge)
        connect(localServer, &ITransportServer::clientLost, bridge, &QABridge::removeClient);
    // The server starts from the event loop, after the constructor is done, so no driver can
    // connect before the connections above are in place.
    QTimer::singleShot(0, localServer, &LocalSocketServer::start);
}

void TalvorBridgePlatform::followLoggedInUser()
{
    QDBusConnection system = QDBusConnection::systemBus();
    // Without a login manager on the bus neither logins nor seat changes are followed, and the
    // session user stays as the constructor set it.
    if (!system.isConnected() || !system.interface()->isServiceRegistered(Login1Service).value())
        return;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Login1Service, Login1Path, Login1Manager, QStringLiteral("ListUsers"));
    const QDBusReply<QList<LoginUserData>> reply = system.call(call);
    // On an error the list is empty, so it may be taken before the validity check; the check comes
    // first below to log the right reason.
    const QList<LoginUserData> users = reply.value();
    if (!reply.isValid()) {
        qWarning() << Q_FUNC_INFO << "Error getting list of users:" << reply.error().message();
    } else if (users.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "Empty user list received";
    } else {
        // Covers a user who logged in before the bridge started; later ones arrive through the
        // UserNew signal.
        const LoginUserData &first = users.first();
        qDebug() << Q_FUNC_INFO << first.id << first.name << first.path.path();
        userNew(first.id, first.path);
    }
    // Connected by signature text: the argument types here must match both the slot and the
    // signal's user id and object path, or the slot is not called.
    system.connect(Login1Service, Login1Path, Login1Manager, QStringLiteral("UserNew"), this,
                   SLOT(userNew(uint, QDBusObjectPath)));
    // A fixed session user must not be overwritten by seatChanged(), so the seat is not followed
    // at all. New logins still reach userNew().
    if (setup.sessionUser)
        return;
    // Any account that logs in (a remote login, su through the session manager) is a new user; the
    // one at the device is the user of the seat's active session.
    system.connect(Login1Service, Seat0Path, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                   SLOT(seatChanged()));
    // Asked after subscribing: a change that falls between the two steps still brings a signal and
    // another query.
    seatChanged();
}

// Reached directly for the first user listed at startup and through the bus for later logins. It
// does not set sessionUser, which decides who may drive applications: that comes from the seat.
void TalvorBridgePlatform::userNew(uint userId, const QDBusObjectPath &userPath)
{
    qDebug() << Q_FUNC_INFO << userId << userPath.path();
    useUserSession(userId);
}

void TalvorBridgePlatform::seatChanged()
{
    // The signal only says that something changed: the values come from the login manager itself.
    QDBusConnection system = QDBusConnection::systemBus();
    // A blocking Get of one property. It is needed twice in a row, because the seat names only its
    // active session and the session names its user.
    const auto property = [&system](const QString &path, const QString &interface, const QString &name) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(Login1Service, path, PropertiesInterface, QStringLiteral("Get"));
        get.setArguments({interface, name});
        return system.call(get);
    };
    std::optional<uint> user;
    const QDBusMessage active =
        property(Seat0Path, QStringLiteral("org.freedesktop.login1.Seat"), QStringLiteral("ActiveSession"));
    const QDBusObjectPath session = sessionPathOf(active);
    // The login manager gives "/" as the path when the seat has no active session.
    if (!session.path().isEmpty() && session.path() != QLatin1String("/")) {
        const QDBusMessage owner =
            property(session.path(), QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("User"));
        user = userIdOf(owner);
    }
    if (user != sessionUser)
        qDebug() << Q_FUNC_INFO << "The user of the seat's active session:" << (user ? int(*user) : -1);
    // Also assigned when a query failed or nobody is at the seat. The user is then none and
    // refuseDriver() turns down whoever it is asked about, instead of going on with the previous
    // user.
    sessionUser = user;
}

void TalvorBridgePlatform::processDriverMessage(ITransportClient *client, const QByteArray &message,
                                                const QJsonDocument &document)
{
    // Every local user may connect here, and commands run with the bridge's rights: drivers only
    // announce themselves and reply.
    if (document.object().contains(QLatin1String("cmd"))) {
        // The presence of the key decides, whatever its value. The whole message is dropped here
        // without a reply, and the bridge does not see it.
        RefusalLog::warn(Q_FUNC_INFO, client->peerUid(),
                         QStringLiteral("Refusing a command on the drivers' socket from user %1")
                             .arg(RefusalLog::user(client->peerUid())));
        return;
    }
    if (bridge)
        bridge->processMessage(client, message, document);
}

// Gives the reason for a refusal, or an empty string when `uid` may drive `appName`. The cheap
// test of the user comes first; the reads of the process table follow only for the user at the
// seat.
QString TalvorBridgePlatform::refuseDriver(ITransportClient *socket, uid_t uid, const QString &appName)
{
    if (!sessionUser || uid != *sessionUser)
        return QStringLiteral("only root, the bridge's user and the user of the seat's active session may drive "
                              "applications");
    // A name is anybody's to give a process: only the process itself tells whose it is.
    const Caller::SocketPeer *process = socket->peerProcess();
    if (!process)
        return QStringLiteral("its process is not known");
    // The facts are read at this moment, while programAtAccept() tells what ran when the
    // connection was made. Both are needed, as a process can change its program and keep its
    // connections.
    const Caller::Identity peer = process->now(procOptions());
    if (!peer.facts)
        return QString::fromStdString("its process cannot be judged: " + std::string(Caller::describe(peer.refusal)) +
                                      " (" + peer.reason + ")");
    // The process that connected, not one that it handed the connection to before running the
    // application's program.
    if (process->programAtAccept().empty())
        return QStringLiteral("what its process ran when it connected is not known");
    // Example: a process connects while running /usr/bin/a and then executes /usr/bin/b. Its
    // present program would match b's desktop entry, but the one noted at accept is a, so it is
    // refused.
    if (peer.facts->executable != process->programAtAccept())
        return QStringLiteral("its process ran another program when it connected");
    // There are two ways to qualify: being the process that the bridge's launch found for this
    // application, or running the program named in its desktop entry. An entry without a program
    // matches nobody, which leaves the first way only.
    const std::string program = DesktopEntry(setup.applicationsDir, appName).program().toStdString();
    if (!launchedFor(*peer.facts, uid, appName) && (program.empty() || peer.facts->executable != program))
        return QStringLiteral("only a driver inside the application's own process may drive it");
    // Checked for the peer's program and for the desktop entry's one, as these differ when the
    // launched process runs something else than the entry names.
    if (runsAsRoot(programsOf(peer.facts->executable, appName)))
        return QStringLiteral("the application runs as root, whose driver only root may be");
    return {};
}

// Extends the base class's rule: the process that the launch found for `appName` qualifies too.
// When the process is unknown or its facts cannot be read, the answer is no.
bool TalvorBridgePlatform::takesOver(ITransportClient *socket, uid_t uid, const QString &appName)
{
    if (LinuxBridgePlatform::takesOver(socket, uid, appName))
        return true;
    const Caller::SocketPeer *process = socket->peerProcess();
    if (!process)
        return false;
    const Caller::Identity peer = process->now(procOptions());
    return peer.facts && launchedFor(*peer.facts, uid, appName);
}

// Judges a driver again after it was accepted; an empty string means that it still fits. The base
// class's reason has precedence.
QString TalvorBridgePlatform::unfitDriver(ITransportClient *driver, const QString &appName)
{
    if (QString unfit = LinuxBridgePlatform::unfitDriver(driver, appName); !unfit.isEmpty())
        return unfit;
    const std::optional<uid_t> uid = driver->peerUid();
    // The check for root below concerns only drivers of a known user other than root.
    if (!uid || *uid == 0)
        return {};
    // Root may have started the application since this driver announced it.
    if (runsAsRoot(programsOf(driverProgram(driver), appName)))
        return QStringLiteral("the application runs as root now, whose driver only root may be");
    return {};
}

// A process id alone proves nothing, since the system reuses it. The process must have the
// recorded id and also the start time of the process that the launch found.
bool TalvorBridgePlatform::launchedFor(const Caller::ProcessFacts &peer, uid_t uid, const QString &appName) const
{
    const auto started = launched.constFind(appName);
    if (started == launched.cend() || started->pid != peer.pid)
        return false;
    // The process that the launch found, unless another one took its id since.
    Caller::Credentials found;
    // Built from the launch record, not from the peer, so that the id is judged as of the moment
    // when the launch found it.
    found.pid = started->pid;
    found.uid = uid;
    found.reportedAt = started->foundAt;
    const Caller::Identity atLaunch = Caller::Identity::read(found, procOptions());
    // Example: process 4321 was launched and ended, and a later process got the id 4321. The ids
    // are equal but the start times differ, so the newcomer does not count as launched.
    return atLaunch.facts && atLaunch.facts->startTime == peer.startTime;
}

// Returns at most two paths: the running program and the one from the desktop entry. Empty ones
// are left out, and equal ones are listed once, so runsAsRoot() may get an empty list.
std::vector<std::string> TalvorBridgePlatform::programsOf(const std::string &executable, const QString &appName) const
{
    std::vector<std::string> programs;
    if (!executable.empty())
        programs.push_back(executable);
    const std::string named = DesktopEntry(setup.applicationsDir, appName).program().toStdString();
    if (!named.empty() && named != executable)
        programs.push_back(named);
    return programs;
}

// Every identity read in this class uses these options, so it looks at the same process folder
// that scanForRoot() walks through.
Caller::ReadOptions TalvorBridgePlatform::procOptions() const
{
    return Caller::ReadOptions{setup.procRoot.toStdString()};
}

// Whether root runs one of `programs`, answered from rootRuns when the same list was asked about
// earlier in this turn of the event loop. An empty list names nothing to look for and gives false.
bool TalvorBridgePlatform::runsAsRoot(const std::vector<std::string> &programs)
{
    if (programs.empty())
        return false;
    QString key;
    // A zero character cannot occur in a path, so it separates the entries without ambiguity: "/a"
    // and "/b" give another key than the single path "/a/b".
    for (const std::string &program : programs)
        key += QString::fromStdString(program) + QLatin1Char('\0');
    if (const auto known = rootRuns.constFind(key); known != rootRuns.cend())
        return *known;
    // Asked before every command to another user's driver: what was seen holds until the event loop
    // runs again, so that the commands of one turn read the process table once.
    if (rootRuns.isEmpty())
        QTimer::singleShot(0, this, [this] { rootRuns.clear(); });
    const bool runs = scanForRoot(programs);
    // A negative result is kept as well. The timer is set only while the table is empty, so one
    // clearing removes all entries made in the turn.
    rootRuns.insert(key, runs);
    return runs;
}

// Walks through the process folder and stops at the first root process that runs one of
// `programs`. If the folder cannot be opened, the result is false.
bool TalvorBridgePlatform::scanForRoot(const std::vector<std::string> &programs) const
{
    const auto named = [&programs](const std::string &executable) {
        return std::find(programs.cbegin(), programs.cend(), executable) != programs.cend();
    };
    const QByteArray procRoot = QFile::encodeName(setup.procRoot);
    DIR *folder = ::opendir(procRoot.constData());
    if (!folder)
        return false;
    bool runs = false;
    // One bounded link read a process; the facts only of those whose link names the program.
    while (const dirent *entry = ::readdir(folder)) {
        // Only names that are a positive number throughout are processes: "self" gives 0 and "12a"
        // stops at the "a", so both are skipped.
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string link = procRoot.toStdString() + '/' + entry->d_name + "/exe";
        char target[PATH_MAX];
        // readlink() adds no terminating zero, so the length must be used. A result that fills the
        // buffer may have been cut and is skipped, as is a process whose link cannot be read.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length <= 0 || std::size_t(length) >= sizeof target)
            continue;
        std::string executable(target, std::size_t(length));
        // An application updated while it runs still has to match: "/usr/bin/app (deleted)" loses
        // its last 10 characters and becomes "/usr/bin/app".
        if (executable.ends_with(DeletedMark))
            executable.resize(executable.size() - DeletedMark.size());
        if (!named(executable))
            continue;
        // The identity is requested for user 0, and getting facts for it is what counts as running
        // as root.
        Caller::Credentials root;
        root.pid = pid_t(pid);
        root.uid = 0;
        const Caller::Identity process = Caller::Identity::read(root, procOptions());
        // The program is compared again, because the process may have started another one between
        // the link read and this one.
        if (process.facts && named(process.facts->executable)) {
            runs = true;
            // Leaves the loop instead of returning, so that the folder is closed below.
            break;
        }
    }
    ::closedir(folder);
    return runs;
}

// Created at first use and then kept, owned by this object. Start and stop must get the same
// recorder, or stop would not know of the recording.
QAScreenRecorder *TalvorBridgePlatform::screenRecorder()
{
    if (!recorder)
        recorder = new QAScreenRecorder(this);
    return recorder;
}

void TalvorBridgePlatform::startRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << arguments;
    QAScreenRecorder *screen = screenRecorder();
    // Set before start(), and again for every recording, as the recorder is reused.
    screen->setScale(0.8);
    if (screen->start())
        socketReply(socket, QStringLiteral("started"));
    else
        socketReply(socket, QStringLiteral("error"), 1);
}

void TalvorBridgePlatform::stopRecordingScreenCommand(ITransportClient *socket, const QVariant &arguments)
{
    qDebug() << Q_FUNC_INFO << socket << arguments;
    QAScreenRecorder *screen = screenRecorder();
    // The file name is the reply, and it is asked for only after the recording was stopped
    // successfully.
    if (screen->stop())
        socketReply(socket, screen->fileName());
    else
        socketReply(socket, QStringLiteral("error"), 1);
}

void TalvorBridgePlatform::getStatusCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << "Returning driver status";
    // The release file is read anew for each request. If that fails, "talvor" holds an "error"
    // entry, while "ready" stays true and the status is still a success.
    socketReply(socket, QJsonObject{{"ready", true},
                                    {"message", "The server is ready to accept new connections"},
                                    {"build", QJsonObject{{"version", QABridge::Version}}},
                                    {"talvor", readOsRelease()}});
}

// Turns the KEY=value lines of the release file into a JSON object of strings. Lines without "="
// are skipped, and a key that occurs twice keeps its last value.
QJsonObject TalvorBridgePlatform::readOsRelease() const
{
    // A FIFO would hold the bridge for good, and a huge file its loop for minutes.
    std::string error;
    const std::optional<std::string> content =
        Common::readRegularFile(QFile::encodeName(setup.osRelease).toStdString(), std::size_t(MaxOsReleaseBytes),
                                Common::Links::Follow, &error);
    if (!content) {
        qWarning() << Q_FUNC_INFO << "Failed to open" << setup.osRelease << error.c_str();
        return QJsonObject{{"error", QStringLiteral("Cannot read ") + setup.osRelease}};
    }
    QJsonObject release;
    const QByteArray bytes = QByteArray::fromStdString(*content);
    // The stream reads from `bytes` without owning it, so `bytes` has to outlive it. The codec
    // must be set before the first read, or the text would be decoded by the locale.
    QTextStream stream(bytes);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        line = line.trimmed();
        if (line.isEmpty() || !line.contains(QLatin1Char('=')))
            continue;
        // OPTS="a=b" splits into three pieces: the first is the key, and the others are joined
        // with "=" again to "a=b" without the quotes. A line like "KEY=" yields one piece and is
        // left out.
        QStringList pieces = line.split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            continue;
        const QString key = pieces.takeFirst();
        release.insert(key, pieces.join(QLatin1Char('=')).remove(QLatin1Char('"')));
    }
    return release;
}

// Blocks until the service replies. An error is logged but still returned as a message, so callers
// have to look at its type before using the arguments.
QDBusMessage TalvorBridgePlatform::callMce(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(MceService, MceRequestPath, MceRequestInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << Q_FUNC_INFO << method << reply.errorName() << reply.errorMessage();
    return reply;
}

void TalvorBridgePlatform::lockCommand(ITransportClient *socket, double seconds)
{
    qDebug() << Q_FUNC_INFO << socket << seconds;
    // Status 0 means that the service took the request without an error, not that the display is
    // already off.
    const bool failed = callMce(QStringLiteral("req_display_state_off")).type() == QDBusMessage::ErrorMessage;
    socketReply(socket, QString(), failed ? 1 : 0);
}

void TalvorBridgePlatform::unlockCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    // The display is turned on first. If that fails, the lock mode is left alone and the client
    // gets its one reply here.
    if (callMce(QStringLiteral("req_display_state_on")).type() == QDBusMessage::ErrorMessage) {
        socketReply(socket, QString(), 1);
        return;
    }
    const QDBusMessage reply = callMce(QStringLiteral("req_tklock_mode_change"), {QStringLiteral("unlocked")});
    socketReply(socket, QString(), reply.type() == QDBusMessage::ErrorMessage ? 1 : 0);
}

void TalvorBridgePlatform::isLockedCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    const QDBusMessage reply = callMce(QStringLiteral("get_tklock_mode"));
    // value(0) gives an empty variant when the reply has no arguments, where first() would not be
    // allowed. In an error reply this may be the error's text, so the type is checked before the
    // mode is used.
    const QString mode = reply.arguments().value(0).toString();
    qDebug() << Q_FUNC_INFO << "Mode:" << mode;
    if (reply.type() == QDBusMessage::ErrorMessage)
        socketReply(socket, QString(), 1);
    else
        socketReply(socket, mode == QLatin1String("locked"));
}

// Returns the path of a waiting password socket. On failure it has already replied to `socket` and
// returns an empty string, so the caller must not reply again.
QString TalvorBridgePlatform::findPasswordSocket(ITransportClient *socket) const
{
    const QDir dir(setup.askPasswordDir);
    if (!dir.exists()) {
        qWarning() << Q_FUNC_INFO << dir.absolutePath() << "not exists!";
        socketReply(socket, QStringLiteral("no dir"), 1);
        return {};
    }
    // QDir lists sockets only with the System filter. The list is unsorted, so with several
    // requests pending, which one is taken is left to the file system.
    const QStringList sockets = dir.entryList({QStringLiteral("sck.*")}, QDir::System, QDir::Unsorted);
    qDebug() << Q_FUNC_INFO << sockets;
    if (sockets.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "No sockets!";
        socketReply(socket, QStringLiteral("no sockets"), 1);
        return {};
    }
    return dir.absolutePath() + QLatin1Char('/') + sockets.first();
}

void TalvorBridgePlatform::executeCommand_system_unlock(ITransportClient *socket, const QVariant &executableArg,
                                                        const QVariant &paramsArg)
{
    // The password (executableArg) stays out of the log.
    qDebug() << Q_FUNC_INFO << socket << paramsArg;
    // Parameters that are not a list count as none, which leads to the search in the password
    // folder. With a list, the first entry is the socket's path.
    const QVariantList params = paramsArg.userType() == QMetaType::QVariantList ? paramsArg.toList() : QVariantList();
    const QString path = params.isEmpty() ? findPasswordSocket(socket) : params.first().toString();
    // An empty path has two causes. After a failed search the reply is already out; only an empty
    // path given by the client still needs one.
    if (path.isEmpty()) {
        if (!params.isEmpty())
            socketReply(socket, QStringLiteral("socket connect failed"), 1);
        return;
    }
    const QString failure = sendDatagram(path, passwordDatagram(executableArg.toString()));
    if (failure.isEmpty())
        socketReply(socket, QString());
    else
        socketReply(socket, failure, 1);
}

// Returns the manager once it knows at least one technology, waiting up to `networkWaitMs` for
// that. On null the failure has already been sent to `socket`, so callers just return.
NetworkManager *TalvorBridgePlatform::networkManager(ITransportClient *socket) const
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected() || !system.interface()->isServiceRegistered(QStringLiteral("net.connman")).value()) {
        qWarning() << Q_FUNC_INFO << "The connection manager is not on the bus";
        socketReply(socket, QString(), 1);
        return nullptr;
    }
    // Held by a QPointer, because the wait below runs other events in which the manager may be
    // deleted.
    QPointer<NetworkManager> manager = NetworkManager::instance();
    // The technologies arrive over the bus, so a manager that was just created may not know them
    // yet.
    if (manager->getTechnologies().isEmpty())
        waitForSignal(manager.data(), &NetworkManager::technologiesChanged, setup.networkWaitMs);
    // Looks at the list itself, not at the result of the wait: the signal may come with an empty
    // list, and the manager may be gone.
    if (!manager || manager->getTechnologies().isEmpty()) {
        qWarning() << Q_FUNC_INFO << "No network technologies known";
        socketReply(socket, QString(), 1);
        return nullptr;
    }
    return manager;
}

void TalvorBridgePlatform::setNetworkConnectionCommand(ITransportClient *socket, double connectionType)
{
    const int bits = int(connectionType);
    qDebug() << Q_FUNC_INFO << socket << bits;
    // Again a QPointer, as this command waits once more after leaving offline mode.
    QPointer<NetworkManager> manager = networkManager(socket);
    if (!manager)
        return;
    const bool offline = manager->offlineMode();
    qDebug() << Q_FUNC_INFO << "Offline:" << offline;
    // Going offline ignores the other bits and returns early. When the device is already offline
    // and the airplane bit is set, neither branch below is taken and the powers are still set from
    // the other bits.
    const bool airplane = bits & NetworkConnectionAirplane;
    if (!offline && airplane) {
        qDebug() << Q_FUNC_INFO << "SetOffline";
        manager->setOfflineMode(true);
        socketReply(socket, QString());
        return;
    }
    if (offline && !airplane) {
        qDebug() << Q_FUNC_INFO << "SetOnline";
        manager->setOfflineMode(false);
        // The powers are set after the wait also when the state did not change in time.
        if (!waitForSignal(manager.data(), &NetworkManager::stateChanged, setup.networkWaitMs))
            qWarning() << Q_FUNC_INFO << "No state change after leaving offline mode";
        // The manager may have been deleted during the wait, and the loop below would use it.
        if (!manager) {
            socketReply(socket, QString(), 1);
            return;
        }
    }
    // Pairs each technology's type name with its bit, so that both get the same treatment in the
    // loop below.
    const struct {
        const char *type;
        const char *label;
        int bit;
    } technologies[] = {{"wifi", "Wifi", NetworkConnectionWifi}, {"cellular", "Data", NetworkConnectionData}};
    for (const auto &item : technologies) {
        NetworkTechnology *technology = manager->getTechnology(QString::fromLatin1(item.type));
        // A device without this technology, such as one with no modem, is not an error: the
        // command goes on and still reports success.
        if (!technology) {
            qDebug() << Q_FUNC_INFO << item.label << "not available";
            continue;
        }
        qDebug() << Q_FUNC_INFO << item.label << "powered:" << technology->powered();
        // A clear bit switches the technology off. With only the wifi bit set, wifi is powered and
        // cellular is not.
        technology->setPowered((bits & item.bit) != 0);
    }
    socketReply(socket, QString());
}

void TalvorBridgePlatform::getNetworkConnectionCommand(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO << socket;
    NetworkManager *manager = networkManager(socket);
    if (!manager)
        return;
    // Offline mode is reported alone, even if a technology is still powered.
    if (manager->offlineMode()) {
        socketReply(socket, int(NetworkConnectionAirplane));
        return;
    }
    // Bits are added for each powered technology, so wifi and cellular together give both. Types
    // other than these two do not show in the result.
    int bits = NetworkConnectionNone;
    for (const NetworkTechnology *technology : manager->getTechnologies()) {
        if (!technology->powered())
            continue;
        if (technology->type() == QLatin1String("wifi"))
            bits |= NetworkConnectionWifi;
        else if (technology->type() == QLatin1String("cellular"))
            bits |= NetworkConnectionData;
    }
    socketReply(socket, bits);
}

void TalvorBridgePlatform::isAppInstalledCommand(ITransportClient *socket, const QString &rpmName)
{
    qDebug() << Q_FUNC_INFO << socket << rpmName;
    // The configuration is read once per process, also when that failed.
    static bool configRead = false;
    if (!configRead) {
        configRead = true;
        if (rpmReadConfigFiles(nullptr, nullptr) != 0)
            qWarning() << Q_FUNC_INFO << "Error reading rpm config";
    }
    const QByteArray name = rpmName.toLatin1();
    rpmts transactionSet = rpmtsCreate();
    // A key length of 0 lets rpm take the length of the zero-terminated name. The iterator is null
    // when nothing matches.
    rpmdbMatchIterator iterator = rpmtsInitIterator(transactionSet, RPMDBI_NAME, name.constData(), 0);
    // One matching header is enough; several installed versions of the package make no difference.
    const bool found = iterator && rpmdbNextIterator(iterator) != nullptr;
    // Released before the transaction set, through which it was opened.
    rpmdbFreeIterator(iterator);
    rpmtsFree(transactionSet);
    socketReply(socket, found);
}

void TalvorBridgePlatform::installAppCommand(ITransportClient *socket, const QString &appPath)
{
    qDebug() << Q_FUNC_INFO << socket << appPath;
    // Created before the transaction, and on the stack: it must outlive each callback that refers
    // to it, which exec() and the context object ensure.
    PackageKitWait wait(socket);
    if (!wait.daemonReachable())
        return;
    PackageKit::Transaction *transaction =
        PackageKit::Daemon::installFile(appPath, PackageKit::Transaction::TransactionFlagNone);
    // Bound to the wait's loop, so the lambda is disconnected when this function returns, for
    // instance after PackageKit left the bus.
    QObject::connect(transaction, &PackageKit::Transaction::finished, wait.loop(),
                     [&wait](PackageKit::Transaction::Exit status, uint) {
                         qDebug() << "installApp finished:" << status;
                         // Any other ending, such as a failure or a cancellation, is answered with
                         // status 1.
                         wait.answer(status == PackageKit::Transaction::ExitSuccess);
                     });
    // Holds the command here until the transaction ends or PackageKit leaves the bus. No time
    // limit applies, and other events are handled meanwhile.
    wait.exec();
}

void TalvorBridgePlatform::removeAppCommand(ITransportClient *socket, const QString &appName)
{
    qDebug() << Q_FUNC_INFO << socket << appName;
    PackageKitWait wait(socket);
    if (!wait.daemonReachable())
        return;
    // Shared by both handlers below: it tells the end of the resolve whether a removal has been
    // started.
    bool removing = false;
    // PackageKit removes by package id, not by name, so the name is resolved first, among
    // installed packages only.
    PackageKit::Transaction *resolve = PackageKit::Daemon::resolve(appName, PackageKit::Transaction::FilterInstalled);
    QObject::connect(resolve, &PackageKit::Transaction::package, wait.loop(),
                     [&wait, &removing](PackageKit::Transaction::Info, const QString &packageId, const QString &) {
                         qDebug() << "removeApp resolved:" << packageId;
                         removing = true;
                         // The first flag allows packages that depend on this one to be removed
                         // with it; the second keeps dependencies that are no longer needed.
                         PackageKit::Transaction *removal = PackageKit::Daemon::removePackage(
                             packageId, true, false, PackageKit::Transaction::TransactionFlagOnlyTrusted);
                         // Of several removals the first to end answers; the connection ends with the wait.
                         QObject::connect(removal, &PackageKit::Transaction::finished, wait.loop(),
                                          [&wait](PackageKit::Transaction::Exit status, uint) {
                                              qDebug() << "removeApp removal finished:" << status;
                                              wait.answer(status == PackageKit::Transaction::ExitSuccess);
                                          });
                     });
    // After a successful resolve that found a package this handler stays silent, because the end
    // of the removal answers. Replying here would report success before anything was removed.
    QObject::connect(resolve, &PackageKit::Transaction::finished, wait.loop(),
                     [&wait, &removing](PackageKit::Transaction::Exit status, uint) {
                         qDebug() << "removeApp resolve finished:" << status;
                         // A name that resolves to no installed package leaves nothing to remove.
                         if (status != PackageKit::Transaction::ExitSuccess || !removing)
                             wait.answer(false);
                     });
    // One wait spans both transactions: the loop runs on after the resolve until the removal has
    // answered.
    wait.exec();
}
