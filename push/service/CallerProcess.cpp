#include "service/CallerProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QVariantMap>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcProcess, "push.system.process")

const QString BoosterPrefix = QStringLiteral("/usr/libexec/spawnhubd/booster-");
const QString BoosterCgroupMark = QStringLiteral("name=booster:/");

QString procPath(const QString &procRoot, qint32 pid)
{
    return procRoot + QLatin1Char('/') + QString::number(pid);
}

bool ownerOf(const QString &path, uid_t &owner)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    owner = info.st_uid;
    return true;
}

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

void CallerProcess::identify(qint32 pid, const QString &service, const QDBusConnection &bus, QObject *context,
                             std::function<void(const CallerProcess &)> done, const QString &procRoot,
                             std::chrono::milliseconds timeout)
{
    const auto call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/"), QStringLiteral("org.kestraneos.kestjailed"), QStringLiteral("Identify"));
    // A caller that never answers must hold up neither its own call for long nor anyone else's.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(timeout.count())), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [pid, service, bus, procRoot, done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         done(CallerProcess(pid, service, finished->reply(), bus, procRoot));
                     });
}

CallerProcess::CallerProcess(qint32 pid, const QString &service, const QDBusMessage &identifyReply,
                             const QDBusConnection &bus, const QString &procRoot)
    : pid(pid)
    , service(service)
{
    identifyByProcFs(procRoot);
    processExecutable = executable;
    quint32 claimedUid = InvalidUid;
    QString claimedExecutable;
    if (!sandboxAnswer(identifyReply, bus, claimedUid, claimedExecutable))
        return;
    // The sandbox may name an executable that the process file system cannot see, but a process of
    // the same user that runs a known other program is what it runs.
    if (claimedUid == uid && !executable.isEmpty() && claimedExecutable != executable) {
        qCWarning(lcProcess) << "Identify answer of" << service << "names" << claimedExecutable << "while process"
                             << pid << "runs" << executable << "; falling back to manual parse";
        return;
    }
    uid = claimedUid;
    executable = claimedExecutable;
}

CallerProcess::CallerProcess(qint32 pid, quint32 uid, const QString &service, const QString &executable)
    : pid(pid)
    , uid(uid)
    , service(service)
    , executable(executable)
    , processExecutable(executable)
{
}

bool CallerProcess::isIdentified() const
{
    return uid != InvalidUid && !executable.isEmpty();
}

QString CallerProcess::executableName() const
{
    const auto parts = executable.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

bool CallerProcess::sandboxAnswer(const QDBusMessage &reply, const QDBusConnection &bus, quint32 &claimedUid,
                                  QString &claimedExecutable) const
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcProcess) << "Can not fetch credentials for" << service << "via DBus" << reply.errorMessage()
                          << "Falling back to manual parse";
        return false;
    }
    const auto answer = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    // The answer comes from the caller's own connection, so it is only as good as the caller: a
    // sandboxed caller cannot forge the uid the bus daemon saw when it connected.
    claimedUid = answer.value(QStringLiteral("uid")).toUInt();
    const QDBusReply<uint> busUid = bus.interface()->serviceUid(service);
    if (!busUid.isValid() || busUid.value() != claimedUid) {
        qCWarning(lcProcess) << "Identify answer of" << service << "claims uid" << claimedUid
                             << "which the bus does not confirm; falling back to manual parse";
        return false;
    }
    claimedExecutable = answer.value(QStringLiteral("exe")).toString();
    return true;
}

void CallerProcess::identifyByProcFs(const QString &procRoot)
{
    const QString processDir = procPath(procRoot, pid);
    executable = QFileInfo(processDir + QStringLiteral("/exe")).symLinkTarget();
    if (executable.startsWith(BoosterPrefix)) {
        executable.clear();
        QFile cgroup(processDir + QStringLiteral("/cgroup"));
        if (!cgroup.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(lcProcess) << "Failed to parse cgroup file for" << pid;
            return;
        }
        while (!cgroup.atEnd()) {
            const QString line = QString::fromLocal8Bit(cgroup.readLine()).trimmed();
            if (line.contains(BoosterCgroupMark)) {
                executable = line.split(QLatin1Char(':')).last();
                break;
            }
        }
    }
    uid_t owner = 0;
    if (ownerOf(processDir, owner))
        uid = owner;
}

bool CallerProcess::isPrivilegedCaller(qint32 pid, const QString &procRoot)
{
    uid_t owner = 0;
    if (!ownerOf(procPath(procRoot, pid), owner))
        return false;
    const QString name = userName(owner);
    return name == QLatin1String("root") || name == QLatin1String("kestrane-mdm");
}
