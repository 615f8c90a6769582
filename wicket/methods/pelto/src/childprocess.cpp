#include "childprocess.h"

#include "methodpelto_p.h"
#include "peltopaths.h"

#include <appcard/ManifestEntry.h>

#include <QFileInfo>

#include <grp.h>
#include <unistd.h>

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent)
{
}

bool ChildProcess::isSafeName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String(".."));
}

bool ChildProcess::detectManifest()
{
    const QFileInfo desktop(PeltoPaths::DesktopFile);
    if (desktop.isSymLink()) {
        desktopFileExists = true;
        desktopFileIsLink = true;
        desktopLinkTarget = desktop.symLinkTarget();
        if (!desktop.exists()) {
            manifestParsed = false;
            return true;
        }
    }
    if (desktop.exists()) {
        desktopFileExists = true;
        return parseManifest();
    }
    desktopFileExists = false;
    return false;
}

bool ChildProcess::tryToParseManifest()
{
    if (!desktopFileExists)
        return false;
    if (manifestParsed)
        return true;
    if (desktopFileIsLink)
        return parseManifest();
    return false;
}

bool ChildProcess::parseManifest()
{
    const auto entry = AppCard::ManifestEntry::fromFilename(QFile::encodeName(PeltoPaths::DesktopFile).toStdString());
    if (!entry) {
        qCCritical(lcPelto) << "Cannot open or parse manifest file" << PeltoPaths::DesktopFile;
        desktopFileExists = false;
        manifestParsed = false;
        return false;
    }
    applicationName = QString::fromStdString(entry->appName());
    organizationName = QString::fromStdString(entry->appOrgname());
    execCommand = QString::fromStdString(entry->exec());
    sharedDirectory.clear();
    if (!organizationName.isEmpty() && !applicationName.isEmpty()) {
        // The names become folders below the shared root, which the client's user owns.
        if (isSafeName(organizationName) && isSafeName(applicationName))
            sharedDirectory =
                PeltoPaths::SharedRoot + QLatin1Char('/') + organizationName + QLatin1Char('/') + applicationName;
        else
            qCCritical(lcPelto) << "Refusing OrganizationName=" << organizationName
                                << "ApplicationName=" << applicationName << "of" << PeltoPaths::DesktopFile;
    }
    manifestParsed = true;
    return true;
}

namespace {

// Async-signal-safe: writes the line to the child's standard error.
template <size_t N>
void childWarning(const char (&line)[N])
{
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, N - 1);
}

} // namespace

// Runs in the forked child: system calls only, since another thread of the daemon may have held a
// lock of the allocator or of the name service at the fork. The groups were looked up before.
void ChildProcess::setupChildProcess()
{
    bool failed = false;
    if (::setgroups(size_t(supplementaryGroups.size()), supplementaryGroups.constData()) != 0) {
        childWarning("setgroups() failed.\n");
        failed = true;
    }
    if (::setresgid(gid, gid, gid) != 0) {
        childWarning("setresgid() failed.\n");
        failed = true;
    }
    if (::setresuid(uid, uid, uid) != 0) {
        childWarning("setresuid() failed.\n");
        failed = true;
    }
    if (failed)
        ::_exit(126);
}
