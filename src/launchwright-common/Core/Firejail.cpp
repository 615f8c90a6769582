/*
 * Turns the stored settings of one application into a firejail command line. The setters only
 * record values; computeArgv does the work in a fixed order: it checks the program on disk, adds
 * sandbox options, then profile and permission files, and ends with "--" and the arguments to run.
 * Files that this code looks up itself are searched below the root file system prefix, while
 * whitelist and bind paths are passed without it. An empty argument list, an unfit program or an
 * unknown profile gives an error and an empty list; an unknown permission is only logged and
 * skipped.
 */
#include "Core/Firejail.h"

#include "Core/RootFs.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>
#include <unistd.h>

namespace Core {
namespace {

// The literal is split because "E" is a hexadecimal digit and would otherwise be read as part of
// the \x escape.
const QByteArray ElfMagic("\x7f"
                          "ELF",
                          4);

void whitelist(QList<QByteArray> &argv, bool mkdir, const QByteArray &path)
{
    // The directory is created before it is whitelisted, so that an application that has not run
    // before finds it.
    if (mkdir)
        argv << "--mkdir=" + path;
    argv << "--whitelist=" + path;
}

void bind(QList<QByteArray> &argv, bool mkdir, const QByteArray &source, const QByteArray &target)
{
    // A bind mount needs both ends to exist, so both are created. Without mkdir the caller has to
    // whitelist the source itself.
    if (mkdir)
        argv << "--mkdir=" + source << "--mkdir=" + target << "--whitelist=" + source;
    argv << "--bind=" + source + "," + target;
}

QByteArray baseName(const QByteArray &path)
{
    // Without a slash lastIndexOf gives -1 and the whole text is returned; "/usr/bin/foo" gives
    // "foo".
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

class FirejailPrivate {
public:
    Error checkProgram(const QByteArray &program) const;
    std::pair<QList<QByteArray>, Error> computeArgv(const QList<QByteArray> &arguments,
                                                    const QStringList &permissions) const;
    QByteArray desktopName() const;
    QString profileFile(const QString &name) const;
    QString permissionFile(const QString &name) const;
    void appendPackageBlock(QList<QByteArray> &argv) const;
    void appendOrganizationBlock(QList<QByteArray> &argv) const;

    QString prefix = rootFsPrefix();
    QStringList profiles;
    QByteArray organization;
    QByteArray application;
    // Chooses how the organization's common directories are provided: bound from the package's own
    // when set, whitelisted directly when empty.
    QByteArray package;
    // When set, it is checked in place of the first argument, and its base name is admitted to the
    // sandbox too.
    QByteArray program;
    QString desktopFile;
    QStringList extraParameters;
    QVector<int> keepFds;
    // When empty, the desktop file's base name takes its place below /usr/share.
    QByteArray dataDirectory;
    QByteArray dbusService;
    bool noUserBus = false;
    bool legacyMode = false;
    bool debug = false;
    bool homeless = false;
};

QByteArray FirejailPrivate::desktopName() const
{
    // completeBaseName drops only the last suffix, so "org.example.App.desktop" gives
    // "org.example.App".
    return desktopFile.isEmpty() ? QByteArray() : QFileInfo(desktopFile).completeBaseName().toUtf8();
}

QString FirejailPrivate::profileFile(const QString &name) const
{
    const QString path = QStringLiteral("/etc/kestjail/permissions/") + name + QStringLiteral(".profile");
    return QFile::exists(prefix + path) ? prefix + path : QString();
}

QString FirejailPrivate::permissionFile(const QString &name) const
{
    // A name is one file name in the permission folders; it may not lead out of them or to a hidden file.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    // The /etc folder is tried first, so a permission there hides one of the same name under
    // /var/lib.
    for (const char *folder : {"/etc/kestjail/permissions/", "/var/lib/kestjail/permissions/"}) {
        const QString path = prefix + QLatin1String(folder) + name + QStringLiteral(".permission");
        if (QFile::exists(path))
            return path;
    }
    return {};
}

Error FirejailPrivate::checkProgram(const QByteArray &path) const
{
    if (!path.startsWith('/'))
        return Error(Error::InvalidArgs, QString::fromUtf8(path) + QStringLiteral(" is not an absolute path"));
    // "/usr/bin/" is 9 characters long, so the search from index 9 finds any further slash:
    // "/usr/bin/foo" passes, "/usr/bin/sub/foo" does not.
    if (legacyMode && (!path.startsWith("/usr/bin/") || path.indexOf('/', 9) != -1))
        return Error(Error::InvalidArgs, QStringLiteral("Legacy apps must be in: /usr/bin"));
    const QByteArray file = prefix.toUtf8() + path;
    if (::access(file.constData(), X_OK) != 0)
        return Error(Error::InvalidArgs, QString::fromUtf8(path) + QStringLiteral(" is not executable"));
    // An executable script passes the access check but is refused here, as is a file shorter than
    // four bytes.
    QFile binary(QString::fromUtf8(file));
    if (!binary.open(QIODevice::ReadOnly) || binary.read(4) != ElfMagic)
        return Error(Error::InvalidArgs, QString::fromUtf8(path) + QStringLiteral(" is not an ELF binary"));
    return {};
}

void FirejailPrivate::appendPackageBlock(QList<QByteArray> &argv) const
{
    const QByteArray &org = organization;
    const QByteArray &pkg = package;
    if (!homeless) {
        for (const char *dir : {".cache", ".config", ".local/share"}) {
            const QByteArray base = "${HOME}/" + QByteArray(dir) + "/" + org;
            // For organization "org", package "pkg" and ".cache" this binds
            // ${HOME}/.cache/org/pkg/common onto ${HOME}/.cache/org/common, so the program uses
            // the organization's path but reaches its package's data. ${HOME} is passed on
            // literally for firejail to expand.
            bind(argv, true, base + "/" + pkg + "/common", base + "/common");
        }
    }
    // Outside the home nothing is created, and bind() whitelists nothing without mkdir, so the
    // whitelist options for these paths are added separately below.
    bind(argv, false, "/usr/share/common/" + org + "/" + pkg, "/usr/share/common/" + org);
    bind(argv, false, "/srv/shared/" + org + "/" + pkg + "/common", "/srv/shared/" + org + "/common");
    argv << "--whitelist=/usr/share/common/" + org + "/" + pkg;
    argv << "--whitelist=/srv/shared/" + org + "/" + pkg + "/common";
    argv << "--whitelist=/srv/shared/" + org + "/common";
}

// Without a package there is nothing to bind, so the organization's common directories are opened
// under their own paths.
void FirejailPrivate::appendOrganizationBlock(QList<QByteArray> &argv) const
{
    const QByteArray &org = organization;
    if (!homeless) {
        for (const char *dir : {".cache", ".config", ".local/share"})
            whitelist(argv, true, "${HOME}/" + QByteArray(dir) + "/" + org + "/common");
    }
    whitelist(argv, false, "/usr/share/common/" + org);
    whitelist(argv, false, "/srv/shared/" + org + "/common");
}

std::pair<QList<QByteArray>, Error> FirejailPrivate::computeArgv(const QList<QByteArray> &arguments,
                                                                 const QStringList &permissions) const
{
    // Must come first, because the code below takes arguments.first(), which is not allowed on an
    // empty list.
    if (arguments.isEmpty())
        return {{}, Error(Error::InvalidArgs, QStringLiteral("Empty argument list"))};
    if (Error error = checkProgram(program.isEmpty() ? arguments.first() : program); error.isError())
        return {{}, error};

    // --private-bin limits the sandbox's binary directories to the programs named. The base names
    // are compared as well, so "/usr/bin/a" with program "/opt/a" yields a single option.
    QList<QByteArray> binaries{baseName(arguments.first())};
    if (!program.isEmpty() && program != arguments.first() && !binaries.contains(baseName(program)))
        binaries << baseName(program);

    const QByteArray desk = desktopName();
    const QByteArray data = dataDirectory.isEmpty() ? desk : dataDirectory;
    // The options built from "organization/application" need both names; with one missing they
    // would open a wider or malformed path.
    const bool named = !organization.isEmpty() && !application.isEmpty();
    const QByteArray orgApp = organization + "/" + application;

    QList<QByteArray> argv;
    argv << prefix.toUtf8() + "/usr/bin/firejail";
    argv << (debug ? "--debug" : "--quiet");
    for (const QByteArray &name : binaries)
        argv << "--private-bin=" + name;
    for (const QString &parameter : extraParameters)
        argv << parameter.toUtf8();
    if (!organization.isEmpty())
        argv << "--template=OrganizationName:" + organization;
    if (!application.isEmpty())
        argv << "--template=ApplicationName:" + application;
    if (!keepFds.isEmpty()) {
        QByteArrayList fds;
        for (int fd : keepFds)
            fds << QByteArray::number(fd);
        // Descriptors 3 and 7 become "--keep-fd=3,7".
        argv << "--keep-fd=" + fds.join(',');
    }
    if (!data.isEmpty())
        argv << "--whitelist=/usr/share/" + data;
    if (!desktopFile.isEmpty() && !desktopFile.startsWith(QStringLiteral("/etc/")))
        argv << "--whitelist=" + desktopFile.toUtf8();
    // The mkdir flag here is the legacy mode: only legacy applications get directories named after
    // their desktop file created; for others they are just whitelisted.
    if (!desk.isEmpty() && !homeless) {
        for (const char *dir : {".local/share", ".config", ".cache"})
            whitelist(argv, legacyMode, "${HOME}/" + QByteArray(dir) + "/" + desk);
    }
    if (named && !homeless) {
        for (const char *dir : {".cache", ".local/share", ".config"})
            whitelist(argv, true, "${HOME}/" + QByteArray(dir) + "/" + orgApp);
    }
    if (named) {
        // Organization "org.example" and application "App" may own "org.example.App.*" on the user
        // bus. The system bus rule below is added whatever noUserBus says.
        argv << (noUserBus ? QByteArray("--dbus-user=none")
                           : "--dbus-user.own=" + organization + "." + application + ".*");
        whitelist(argv, false, "/srv/shared/" + orgApp);
        argv << "--dbus-system.talk=" + organization + "." + application + ".*";
    }
    if (!organization.isEmpty()) {
        if (!package.isEmpty())
            appendPackageBlock(argv);
        else
            appendOrganizationBlock(argv);
    }
    // In firejail a whitelist entry hides its unlisted neighbours, so these entries close both
    // trees even when no option above names a path in them. The blacklist then blocks the listed
    // path itself.
    argv << "--whitelist=/srv/shared/empty"
         << "--blacklist=/srv/shared/empty"
         << "--whitelist=/usr/share/common/empty"
         << "--blacklist=/usr/share/common/empty";
    if (!dbusService.isEmpty())
        argv << "--dbus-user.own=" + dbusService;
    for (const QString &profile : profiles) {
        // An absolute profile path is used as given, without the prefix or an existence check; a
        // plain name has to resolve in the profile folder.
        const QString path = profile.startsWith(QLatin1Char('/')) ? profile : profileFile(profile);
        if (path.isEmpty())
            return {{}, Error(Error::InvalidArgs, QStringLiteral("Unknown profile ") + profile)};
        argv << "--profile=" + path.toUtf8();
    }
    for (const QString &permission : permissions) {
        const QString path = permissionFile(permission);
        if (path.isEmpty()) {
            // Unlike a missing profile this does not stop the launch: the application starts
            // without the options that the permission file would have added.
            Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
                                   "Unknown permission \"%1\"", {permission});
            continue;
        }
        argv << "--profile=" + path.toUtf8();
    }
    // Ends firejail's own options, so that program arguments beginning with a dash are not taken
    // for them.
    argv << "--";
    argv << arguments;
    return {argv, {}};
}

Firejail::Firejail()
    : d(std::make_unique<FirejailPrivate>())
{
}

Firejail::~Firejail() = default;

void Firejail::setOrganizationName(const QString &name)
{
    d->organization = name.toUtf8();
}
void Firejail::setApplicationName(const QString &name)
{
    d->application = name.toUtf8();
}
void Firejail::setPackageName(const QString &name)
{
    d->package = name.toUtf8();
}
void Firejail::setDataDirectory(const QString &directory)
{
    d->dataDirectory = directory.toUtf8();
}
void Firejail::setDBusService(const QString &service)
{
    d->dbusService = service.toUtf8();
}
void Firejail::setProgram(const QByteArray &program)
{
    d->program = program;
}
void Firejail::setDesktopFile(const QString &path)
{
    d->desktopFile = path;
}
void Firejail::setExtraParameters(const QStringList &parameters)
{
    d->extraParameters = parameters;
}
void Firejail::setProfiles(const QStringList &profiles)
{
    d->profiles = profiles;
}
void Firejail::setKeepFds(const QVector<int> &fds)
{
    d->keepFds = fds;
}
void Firejail::setNoUserBus(bool noUserBus)
{
    d->noUserBus = noUserBus;
}
void Firejail::setLegacyMode(bool legacyMode)
{
    d->legacyMode = legacyMode;
}
void Firejail::setDebug(bool debug)
{
    d->debug = debug;
}
void Firejail::setHomeless(bool homeless)
{
    d->homeless = homeless;
}

QString Firejail::applicationProfile() const
{
    // The name is tested first because an empty one would make profileFile look for a file called
    // just ".profile".
    const QByteArray name = d->desktopName();
    return name.isEmpty() ? QString() : d->profileFile(QString::fromUtf8(name));
}

std::pair<QList<QByteArray>, Error> Firejail::computeArgv(const QList<QByteArray> &arguments,
                                                          const QStringList &permissions) const
{
    return d->computeArgv(arguments, permissions);
}

} // namespace Core
