#include "service/CallerProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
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
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

CallerProcess::CallerProcess(qint32 pid, const QString &service, const QDBusConnection &bus, const QString &procRoot)
    : pid(pid)
    , service(service)
{
    if (!identifyBySandbox(bus))
        identifyByProcFs(procRoot);
}

CallerProcess::CallerProcess(qint32 pid, quint32 uid, const QString &service, const QString &executable)
    : pid(pid)
    , uid(uid)
    , service(service)
    , executable(executable)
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

bool CallerProcess::identifyBySandbox(const QDBusConnection &bus)
{
    auto call = QDBusMessage::createMethodCall(service, QStringLiteral("/"), QStringLiteral("org.kestraneos.kestjailed"),
                                               QStringLiteral("Identify"));
    const QDBusReply<QVariantMap> reply = bus.call(call);
    if (!reply.isValid()) {
        qCInfo(lcProcess) << "Can not fetch credentials for" << service << "via DBus" << reply.error().message()
                          << "Falling back to manual parse";
        return false;
    }
    // The answer comes from the caller's own connection, so it is only as good as the caller: a
    // sandboxed caller cannot forge the uid the bus daemon saw when it connected.
    const auto claimedUid = reply.value().value(QStringLiteral("uid")).toUInt();
    const QDBusReply<uint> busUid = bus.interface()->serviceUid(service);
    if (!busUid.isValid() || busUid.value() != claimedUid) {
        qCWarning(lcProcess) << "Identify answer of" << service << "claims uid" << claimedUid
                             << "which the bus does not confirm; falling back to manual parse";
        return false;
    }
    uid = claimedUid;
    executable = reply.value().value(QStringLiteral("exe")).toString();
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
