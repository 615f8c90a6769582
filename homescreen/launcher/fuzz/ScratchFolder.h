#pragma once

#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>

/// A new folder for a fuzzer's files under $TMPDIR (which scripts/fuzz and the replay test give
/// each run), kept for the whole run. Where the process may mount, a memory file system in a mount
/// namespace of its own lies over it: every save of the launcher syncs its file, which on a disk
/// takes most of an input's time. The file system goes with the process however that ends.
inline QString makeScratchFolder(const char *prefix)
{
    const QByteArray base = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    QByteArray folder = base + '/' + prefix + "-XXXXXX";
    if (!::mkdtemp(folder.data()))
        std::abort();
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=256m");
    return QString::fromLocal8Bit(folder);
}
