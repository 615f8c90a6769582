// lw-test-app: an application for the runtime manager's tests. Records its arguments, environment and
// open descriptors in "<dir>/<pid>.rec", then waits for a signal.
//   lw-test-app <dir> [--ignore-term] [--fork]... [--child-oom-adj=N] [--intent=maps|map|files|error|silent]
//               [more arguments]
// With --started it first writes its start time (CLOCK_MONOTONIC nanoseconds, 8 bytes) to the FIFO,
// for the start benchmark.
// Each --fork starts one more child; children get the OOM score adjustment N and are reaped at once.
// With --intent it also serves "ru.zyl.Launchwright.IntentHandler1" under its instance id on the session
// bus, records each "HandleIntent" as a line "<intent> <data as JSON>" in "<dir>/<pid>.intents" and
// answers with a result and result hints (maps), a result alone (map), a result naming that record file
// with hints that share it for reading (files), an error, or never (silent).
// Calls of any other method are recorded the same way, with their string arguments, and answered empty.
// With --listen it asks Lifecycle1 for its properties, subscribes to MemoryPressure1 and asks Tasks1 for
// its tasks' states, then records the replies and every signal it receives from them as lines in
// "<dir>/<pid>.bus" (task states as "[name=state ...]", Tasks1's signal as "TaskStateChanged").
// With --notify a child of it owns its instance id on the session bus, posts one notification (summary: its instance
// id; hints: a forged "x-talvor-application-id", and with --remote-action=<service> an action calling
// that service; --replaces=<id> replaces that notification) and records the reply and every notification
// signal it receives as lines in "<dir>/<pid>.notify".
#include "DBus/Types.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

void reportStart(const char *pipe)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nanoseconds = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int descriptor = ::open(pipe, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    if (::write(descriptor, &nanoseconds, sizeof nanoseconds) != sizeof nanoseconds)
        std::perror("lw-test-app: start report");
    ::close(descriptor);
}

class IntentHandler : public QDBusVirtualObject {
public:
    IntentHandler(const QString &mode, const QString &recordPath)
        : m_mode(mode)
        , m_record(recordPath)
    {
        m_record.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("ru.zyl.Launchwright.IntentHandler1") ||
            message.member() != QLatin1String("HandleIntent") || message.signature() != QLatin1String("sa{sv}")) {
            // Any other call plays a legacy activation method: recorded with its string arguments.
            const QStringList arguments = message.arguments().value(0).toStringList();
            write(message.interface() + '.' + message.member(), QJsonArray::fromStringList(arguments));
            connection.send(message.createReply());
            return true;
        }
        const QString intent = message.arguments().at(0).toString();
        QJsonObject data;
        message.arguments().at(1).value<QDBusArgument>() >> data;
        write(intent, data);

        const QString instance = qEnvironmentVariable("TALVOR_APP_INSTANCE_ID");
        const QJsonObject result{{"intent", intent}, {"received", data}, {"handledBy", instance}};
        if (m_mode == QLatin1String("maps")) {
            connection.send(message.createReply(
                {QVariant::fromValue(result), QVariantMap{{QStringLiteral("handledBy"), instance}}}));
        } else if (m_mode == QLatin1String("files")) {
            // The result names the application's own record, shared back to the caller for reading.
            QFile *own = new QFile(m_record.fileName(), this);
            own->open(QIODevice::ReadOnly);
            QDBusArgument descriptors;
            descriptors.beginArray(qMetaTypeId<QDBusUnixFileDescriptor>());
            descriptors << QDBusUnixFileDescriptor(own->handle());
            descriptors.endArray();
            const QVariantMap hints{{QStringLiteral("readFiles"), QStringList{QStringLiteral("file")}},
                                    {QStringLiteral("readFds"), QVariant::fromValue(descriptors)}};
            connection.send(
                message.createReply({QVariant::fromValue(QJsonObject{{"file", m_record.fileName()}}), hints}));
        } else if (m_mode == QLatin1String("map")) {
            connection.send(message.createReply(QVariant::fromValue(result)));
        } else if (m_mode == QLatin1String("error")) {
            connection.send(message.createErrorReply(QStringLiteral("org.example.Error.Refused"),
                                                     QStringLiteral("Handler refused ") + intent));
        }
        // Silent: the call stays unanswered.
        return true;
    }

    QString introspect(const QString &) const override { return {}; }

private:
    void write(const QString &what, const QJsonValue &value)
    {
        const QJsonDocument document =
            value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
        m_record.write(what.toUtf8() + ' ' + document.toJson(QJsonDocument::Compact) + '\n');
        m_record.flush();
    }

    QString m_mode;
    QFile m_record;
};

/// Records what the runtime manager tells this application on its own connection.
class BusListener : public QObject {
    Q_OBJECT
public:
    explicit BusListener(const QString &recordPath)
        : m_record(recordPath)
    {
        m_record.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    void note(const QString &what, const QDBusMessage &message)
    {
        QString line = what;
        if (message.type() == QDBusMessage::ErrorMessage)
            line += ' ' + message.errorName();
        for (const QVariant &argument : message.arguments()) {
            if (argument.canConvert<QDBusArgument>() &&
                argument.value<QDBusArgument>().currentType() == QDBusArgument::MapType) {
                const QVariantMap map = qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
                for (auto it = map.begin(); it != map.end(); ++it)
                    line += ' ' + it.key() + '=' + text(it.value());
            } else if (argument.type() != QVariant::StringList) {
                line += ' ' + text(argument);
            }
        }
        m_record.write(line.toUtf8() + '\n');
        m_record.flush();
    }

public slots:
    void onSignal(const QDBusMessage &message) { note(message.member(), message); }
    void onTaskSignal(const QDBusMessage &message) { note(QStringLiteral("TaskStateChanged"), message); }

private:
    /// Task state arrays as "[name=state ...]"; anything else as Qt shows it.
    static QString text(const QVariant &value)
    {
        const QVariant inner =
            value.userType() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
        if (inner.userType() != qMetaTypeId<QDBusArgument>() ||
            inner.value<QDBusArgument>().currentSignature() != QLatin1String("a(sua{sv})"))
            return inner.toString();
        QStringList states;
        for (const auto &state : qdbus_cast<QVector<Launchwright::TaskState>>(inner.value<QDBusArgument>()))
            states << state.taskName + '=' + QString::number(state.state);
        return '[' + states.join(' ') + ']';
    }

private:
    QFile m_record;
};

int listen(int argc, char **argv, const std::string &recordPath)
{
    QCoreApplication app(argc, argv);
    DBus::registerTypes();
    BusListener listener(QString::fromStdString(recordPath));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Match rules for any sender: a broadcast would reach this application too and show up here.
    bus.connect({}, {}, QStringLiteral("ru.zyl.Launchwright.Lifecycle1"), QStringLiteral("StateChanged"), &listener,
                SLOT(onSignal(QDBusMessage)));
    bus.connect({}, QStringLiteral("/ru/zyl/Launchwright/MemoryPressure1"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), &listener,
                SLOT(onSignal(QDBusMessage)));
    bus.connect({}, {}, QStringLiteral("ru.zyl.Launchwright.Tasks1"), QStringLiteral("StateChanged"), &listener,
                SLOT(onTaskSignal(QDBusMessage)));
    const QString service = QStringLiteral("ru.zyl.Launchwright");
    listener.note(QStringLiteral("GetProperties"),
                  bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/ru/zyl/Launchwright/Lifecycle1"),
                                                          QStringLiteral("ru.zyl.Launchwright.Lifecycle1"),
                                                          QStringLiteral("GetProperties"))));
    listener.note(QStringLiteral("Subscribe"),
                  bus.call(QDBusMessage::createMethodCall(
                      service, QStringLiteral("/ru/zyl/Launchwright/MemoryPressure1"),
                      QStringLiteral("ru.zyl.Launchwright.MemoryPressure1"), QStringLiteral("Subscribe"))));
    listener.note(QStringLiteral("GetAll"),
                  bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/ru/zyl/Launchwright/Tasks1"),
                                                          QStringLiteral("ru.zyl.Launchwright.Tasks1"),
                                                          QStringLiteral("GetAll"))));
    return app.exec();
}

int postNotification(int argc, char **argv, const std::string &recordPath, uint replaces, const char *remoteService)
{
    // A child speaks for the application: the runtime manager, running as root in the tests, makes the
    // launched process's own folder under the test root's /proc, which would show it as root's.
    if (::fork() != 0) {
        for (;;)
            ::pause();
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    BusListener listener(QString::fromStdString(recordPath));
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString instance = qEnvironmentVariable("TALVOR_APP_INSTANCE_ID");
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    const QString interface = QStringLiteral("org.freedesktop.Notifications");
    // From the notification service as applications see it (not the platform's server behind it, whose
    // signals go to everyone); an event it broadcast, or addressed to another application, shows up here too.
    for (const char *member : {"NotificationClosed", "ActionInvoked", "InputTextSet"})
        bus.connect(interface, path, interface, QString::fromLatin1(member), &listener, SLOT(onSignal(QDBusMessage)));
    if (!bus.registerService(instance))
        return 1;
    QVariantMap hints{{QStringLiteral("x-talvor-application-id"), QStringLiteral("forged")}};
    if (remoteService)
        hints.insert(QStringLiteral("x-tuvo-remote-action-default"),
                     QString::fromLocal8Bit(remoteService) + QStringLiteral(" /org/example org.example.Action1 run"));
    QDBusMessage notify = QDBusMessage::createMethodCall(interface, path, interface, QStringLiteral("Notify"));
    notify << QStringLiteral("lw-test-app") << replaces << QStringLiteral("lw-test-app-icon") << instance
           << QStringLiteral("body") << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
    listener.note(QStringLiteral("Notify"), bus.call(notify));
    return app.exec();
}

/// Serves intents until a signal ends the process.
int serveIntents(int argc, char **argv, const char *mode, const std::string &recordPath)
{
    QCoreApplication app(argc, argv);
    DBus::registerTypes();
    IntentHandler handler(QString::fromLatin1(mode), QString::fromStdString(recordPath));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/ru/zyl/Launchwright/IntentHandler1"), &handler) ||
        !bus.registerService(qEnvironmentVariable("TALVOR_APP_INSTANCE_ID"))) {
        std::fprintf(stderr, "lw-test-app: cannot serve intents: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--started=", 10) == 0)
            reportStart(argv[i] + 10);
    }
    bool ignoreTerm = false;
    int forks = 0;
    const char *childOomAdjustment = nullptr;
    const char *intentMode = nullptr;
    bool listenToBus = false;
    bool notify = false;
    uint replaces = 0;
    const char *remoteService = nullptr;
    for (int i = 2; i < argc; ++i) {
        ignoreTerm |= std::strcmp(argv[i], "--ignore-term") == 0;
        forks += std::strcmp(argv[i], "--fork") == 0;
        if (std::strncmp(argv[i], "--child-oom-adj=", 16) == 0)
            childOomAdjustment = argv[i] + 16;
        listenToBus |= std::strcmp(argv[i], "--listen") == 0;
        if (std::strncmp(argv[i], "--intent=", 9) == 0)
            intentMode = argv[i] + 9;
        notify |= std::strcmp(argv[i], "--notify") == 0;
        if (std::strncmp(argv[i], "--replaces=", 11) == 0)
            replaces = uint(std::strtoul(argv[i] + 11, nullptr, 10));
        if (std::strncmp(argv[i], "--remote-action=", 16) == 0)
            remoteService = argv[i] + 16;
    }
    if (ignoreTerm)
        ::signal(SIGTERM, SIG_IGN);

    const std::string path = std::string(argv[1]) + "/" + std::to_string(::getpid()) + ".rec";
    const std::string temporary = path + ".tmp";
    FILE *out = std::fopen(temporary.c_str(), "w");
    if (!out)
        return 1;
    const int outFd = ::fileno(out);
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg:%s\n", argv[i]);
    for (char **entry = environ; *entry; ++entry)
        std::fprintf(out, "env:%s\n", *entry);
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        const int listFd = ::dirfd(fds);
        while (dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd == listFd || fd == outFd)
                continue;
            char target[512] = {};
            const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
            (void)!::readlink(link.c_str(), target, sizeof target - 1);
            std::fprintf(out, "fd:%d:%s\n", fd, target);
        }
        ::closedir(fds);
    }
    // A task's inherited socket: whether it listens, and where.
    if (const char *taskFd = std::getenv("TALVOR_TASK_FD")) {
        const int fd = std::atoi(taskFd);
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_un address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressLength) == 0)
            std::fprintf(out, "taskfd:%d:%s\n", listening, address.sun_path);
    }
    if (forks > 0)
        ::signal(SIGCHLD, SIG_IGN);
    for (int i = 0; i < forks; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            if (FILE *adjustment = childOomAdjustment ? std::fopen("/proc/self/oom_score_adj", "w") : nullptr) {
                std::fputs(childOomAdjustment, adjustment);
                std::fclose(adjustment);
            }
            for (;;)
                ::pause();
        }
        std::fprintf(out, "child:%d\n", child);
    }
    std::fclose(out);
    // The record appears whole or not at all.
    ::rename(temporary.c_str(), path.c_str());
    if (intentMode)
        return serveIntents(argc, argv, intentMode,
                            std::string(argv[1]) + "/" + std::to_string(::getpid()) + ".intents");
    if (listenToBus)
        return listen(argc, argv, std::string(argv[1]) + "/" + std::to_string(::getpid()) + ".bus");
    if (notify)
        return postNotification(argc, argv, std::string(argv[1]) + "/" + std::to_string(::getpid()) + ".notify",
                                replaces, remoteService);
    for (;;)
        ::pause();
}

#include "TestApp.moc"
