/*
 * Carries the settings of a new process from the manager to the forked child and applies them
 * there before the program starts. Each send method writes to the spawner's pipe, and the matching
 * apply method reads the same items in the child. The pipe holds no tags, only values in order, so
 * both sides must run the same steps in the same sequence. An apply method therefore reads all its
 * items even when it cannot use them.
 */
#include "Core/ProcessSetup.h"

#include "Core/ChildIPC.h"
#include "Core/ProcessSpawner.h"
#include "Core/RootFs.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace Core {
namespace {

constexpr std::size_t OomBufferSize = 1024;
constexpr std::size_t JournalIdentifierSize = 256;

} // namespace

class ProcessSetupPrivate {
public:
    // Counts the terminating NUL as part of the data: "abc" is sent with length 4.
    bool sendString(const QByteArray &text) { return spawner->writeData(text.constData(), quint64(text.size()) + 1); }

    // Borrowed, so the spawner must outlive this object.
    ProcessSpawner *spawner;
};

ProcessSetup::ProcessSetup(ProcessSpawner *spawner)
    : d(std::make_unique<ProcessSetupPrivate>(ProcessSetupPrivate{spawner}))
{
}

ProcessSetup::~ProcessSetup() = default;

bool ProcessSetup::sendOomScore(pid_t pid, int score)
{
    const QString prefix = rootFsPrefix();
    const QString directory = prefix + QStringLiteral("/proc/") + QString::number(pid);
    if (!prefix.isEmpty()) {
        // A test root has no kernel behind its /proc: the file must be there for the child to open.
        QDir().mkpath(directory);
        QFile(directory + QStringLiteral("/oom_score_adj")).open(QIODevice::WriteOnly);
    }
    const QByteArray path = (directory + QStringLiteral("/oom_score_adj")).toUtf8();
    const QByteArray value = QByteArray::number(score);
    // The path goes with its NUL, the score without: "-100" has length 4, and the child writes
    // exactly those bytes to the file.
    if (!d->sendString(path) || !d->spawner->writeData(value.constData(), quint64(value.size()))) {
        qWarning() << "Error sending OOM data to child process";
        return false;
    }
    return true;
}

bool ProcessSetup::sendJournalIdentifier(const QString &identifier)
{
    return d->sendString(identifier.toUtf8());
}

// The child receives only numbers, so the descriptors must be open before the fork. Close-on-exec
// ones work too, since dup2() clears that flag on the copy.
bool ProcessSetup::sendOutputFds(int stdoutFd, int stderrFd)
{
    return d->spawner->writeInt(stdoutFd) && d->spawner->writeInt(stderrFd);
}

bool ProcessSetup::sendPriority(int niceLevel)
{
    return d->spawner->writeInt(niceLevel);
}

bool ProcessSetup::sendCpuLimit(int seconds)
{
    return d->spawner->writeInt(seconds);
}

void ProcessSetup::applyIdsAndGroup(ChildIPC &)
{
    // The group is changed first, because giving up the user id can take away the right to change
    // groups. Setting both real and effective ids also replaces the saved ones.
    const gid_t gid = ::getgid();
    const uid_t uid = ::getuid();
    if (::setregid(gid, gid) != 0 || ::setreuid(uid, uid) != 0)
        ChildIPC::fatal("Could not change to real user/group\n");
    // The group id becomes the child's pid, which lets the manager signal the whole group through
    // that pid.
    if (::setpgid(0, 0) != 0)
        ChildIPC::fatal("Could not create process group\n");
}

bool ProcessSetup::applyOomScore(ChildIPC &ipc)
{
    char path[OomBufferSize];
    ipc.readString(path, sizeof path);
    // The path arrives with its NUL; a path without one must not be read past its end.
    path[sizeof path - 1] = '\0';
    // The score is read even when the file cannot be opened, so the next set-up item is read in its place.
    char score[OomBufferSize];
    const std::uint64_t length = ipc.readString(score, sizeof score);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The value must go out in one write, so a partial write counts as failure.
    const bool written = ::write(fd, score, length) == ssize_t(length);
    ::close(fd);
    return written;
}

void ProcessSetup::applyJournalOutput(ChildIPC &ipc)
{
    char identifier[JournalIdentifierSize];
    ipc.readString(identifier, sizeof identifier);
    identifier[sizeof identifier - 1] = '\0';
    // Lines are logged at LOG_INFO; the final 0 turns off the parsing of level prefixes such as
    // "<3>". On failure the inherited output stays in place.
    const int fd = sd_journal_stream_fd(identifier, LOG_INFO, 0);
    if (fd < 0)
        return;
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
}

bool ProcessSetup::applyOutputFds(ChildIPC &ipc)
{
    // Both numbers are read before either is used, so an early return leaves no unread item
    // behind.
    const int stdoutFd = ipc.readInt();
    const int stderrFd = ipc.readInt();
    if (stdoutFd >= 0 && ::dup2(stdoutFd, 1) < 0)
        return false;
    if (stderrFd >= 0)
        return ::dup2(stderrFd, 2) >= 0;
    return true;
}

bool ProcessSetup::applyPriority(ChildIPC &ipc)
{
    const int level = ipc.readInt();
    if (level == 0)
        return true;
    // Acts on the caller's process group, so applyIdsAndGroup() must have run, or the manager's
    // own group would be changed. Raising priority needs a privilege, so failure with a negative
    // level is tolerated.
    return ::setpriority(PRIO_PGRP, 0, level) == 0 || level < 0;
}

bool ProcessSetup::applyCpuLimit(ChildIPC &ipc)
{
    const int seconds = ipc.readInt();
    if (seconds < 0)
        return true;
    // The soft limit sends SIGXCPU and the hard limit kills: 10 seconds gives 10 and 12, leaving
    // two seconds of CPU time to finish.
    const rlimit limit{rlim_t(seconds), rlim_t(seconds) + 2};
    return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}

} // namespace Core
