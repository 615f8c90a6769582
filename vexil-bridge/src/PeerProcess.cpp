/*
 * Gathers a process's effective user, program and start time from the text files and the exe link
 * in its folder under the given root. read() returns the three together or nothing, so a caller
 * never gets half a picture. programRunsAsRoot() walks the numbered folders with the same helpers,
 * and ticksNow() gives the present in the unit of the start times, so that the two can be
 * compared.
 */
#include "PeerProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <common/BoundedFile.h>
#include <ctime>
#include <unistd.h>

namespace {

// A status file holds about 1.5 KiB; a stat line a few hundred bytes.
constexpr std::size_t MaxProcFileBytes = 16 * 1024;
const QByteArray DeletedSuffix = " (deleted)";

std::optional<QByteArray> procFile(const QString &procRoot, pid_t pid, const char *name)
{
    const QString path = QStringLiteral("%1/%2/%3").arg(procRoot).arg(pid).arg(QLatin1String(name));
    const std::optional<std::string> content =
        Common::readRegularFile(QFile::encodeName(path).toStdString(), MaxProcFileBytes, Common::Links::Refuse);
    if (!content)
        return std::nullopt;
    return QByteArray::fromStdString(*content);
}

// A "Uid:" line without a readable second number ends the search with no user, rather than passing
// for user 0. "Uid:\t1000\t0\t0\t0" becomes "1000 0 0 0", whose entry 1 gives effective user 0.
std::optional<uid_t> effectiveUid(const QByteArray &status)
{
    // "Uid:" lists the real, effective, saved and file-system user; the effective one holds the rights.
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        bool ok = false;
        const uint uid = line.mid(4).simplified().split(' ').value(1).toUInt(&ok);
        return ok ? std::optional<uid_t>(uid) : std::nullopt;
    }
    return std::nullopt;
}

QString executable(const QString &procRoot, pid_t pid)
{
    const QByteArray link = QFile::encodeName(QStringLiteral("%1/%2/exe").arg(procRoot).arg(pid));
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // readlink() cuts a long target without an error, so a full buffer counts as a failure: at
    // most 4095 bytes are accepted.
    if (length <= 0 || size_t(length) == sizeof target)
        return {};
    QByteArray path(target, int(length));
    // The kernel adds this suffix once the file is unlinked: "/usr/bin/app (deleted)" is returned
    // as "/usr/bin/app".
    if (path.endsWith(DeletedSuffix))
        path.chop(DeletedSuffix.size());
    return QFile::decodeName(path);
}

} // namespace

namespace PeerProcess {

std::optional<ProcessFacts> read(const QString &procRoot, pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> status = procFile(procRoot, pid, "status");
    const std::optional<QByteArray> stat = procFile(procRoot, pid, "stat");
    if (!status || !stat)
        return std::nullopt;
    const std::optional<uid_t> uid = effectiveUid(*status);
    // The name in parentheses may hold blanks and parentheses: the fields count from the last ")".
    const int close = stat->lastIndexOf(')');
    // simplified() drops the blank after the parenthesis, so the state is entry 0 and field n of
    // the line is entry n - 3: field 22 is entry 19.
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    bool ok = false;
    // After the name: state is field 3 of the line, start time field 22.
    const qulonglong start = fields.value(19).toULongLong(&ok);
    const QString program = executable(procRoot, pid);
    if (!uid || close < 0 || !ok || program.isEmpty())
        return std::nullopt;
    return ProcessFacts{*uid, program, start};
}

bool programRunsAsRoot(const QString &procRoot, const QString &program)
{
    const QStringList folders = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        bool number = false;
        const int pid = folder.toInt(&number);
        // The cheap link comparison comes first, so status is read only for processes that run the
        // program.
        if (!number || pid <= 0 || executable(procRoot, pid) != program)
            continue;
        const std::optional<QByteArray> status = procFile(procRoot, pid, "status");
        if (status && effectiveUid(*status) == uid_t(0))
            return true;
    }
    return false;
}

qulonglong ticksNow()
{
    // This clock also counts time spent suspended, as the start times do. At 100 ticks a second
    // one tick is 10,000,000 ns, so 12.345 s gives 1200 + 34 = 1234.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return qulonglong(now.tv_sec) * qulonglong(perSecond) +
           qulonglong(now.tv_nsec) / (1000000000ULL / qulonglong(perSecond));
}

} // namespace PeerProcess
