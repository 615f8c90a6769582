/*
 * Builds what the spawner runs: argument lists and the environment. A regular launch takes its
 * line from the debug request or the desktop data, puts the wrapper in front, expands the field
 * codes and, if sandboxed, is wrapped once more when the permissions are known. A D-Bus activated
 * launch takes its line from the service file instead. The functions keep no state between calls;
 * problems with files are logged against the calling user and show up as a closed file or an empty
 * result.
 */
#include "Core/LaunchCommandLine.h"

#include "Core/ApplicationId.h"
#include "Core/ApplicationLaunchData.h"
#include "Core/DebugParams.h"
#include "Core/Firejail.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUrl>
#include <caller/QtCallerLog.h>
#include <vector>

extern char **environ;

namespace Core::LaunchCommandLine {
namespace {

QList<QByteArray> utf8(const QStringList &list)
{
    QList<QByteArray> result;
    for (const QString &item : list)
        result << item.toUtf8();
    return result;
}

// Only a whole argument counts as a code: "--open=%u" is passed on as it stands.
bool isFieldCode(const QByteArray &argument)
{
    return argument == "%u" || argument == "%U" || argument == "%f" || argument == "%F";
}

} // namespace

const QString StartDBusHint = QStringLiteral("startDBus");

// The codes are first marked in a list of items, then the first URI overwrites its code and later
// ones are inserted behind it. With "app %U -x" and the files /a and /b, the code is item 1, /a
// replaces it, /b goes in at 2, and the result is "app /a /b -x".
QList<QByteArray> expandFieldCodes(const QList<QByteArray> &arguments, const QList<QUrl> &uris)
{
    struct Item {
        QByteArray bytes;
        bool fieldCode;
    };
    std::vector<Item> items;
    int urlPosition = -1;
    int filePosition = -1;
    bool multiple = false;
    for (const QByteArray &argument : arguments) {
        const int index = int(items.size());
        if (argument == "%u" || argument == "%U") {
            urlPosition = index;
            multiple = multiple || argument == "%U";
        } else if (argument == "%f" || argument == "%F") {
            filePosition = index;
            multiple = multiple || argument == "%F";
        }
        items.push_back({argument, isFieldCode(argument)});
    }
    for (int i = 0; i < uris.size(); ++i) {
        // With only single-value codes, the URIs after the first are left out.
        if (i > 0 && !multiple)
            break;
        const QUrl &uri = uris.at(i);
        QString value;
        int position;
        // A URL code wins over a file code when the line has both; the file code then gets no
        // value and is dropped below. Of several codes of one kind the last position counts.
        if (urlPosition >= 0) {
            value = uri.isLocalFile() ? uri.toLocalFile() : uri.toString();
            position = urlPosition + i;
        } else if (filePosition >= 0) {
            // File codes take local paths only, so a remote URI gives an empty value and is
            // skipped.
            value = uri.isLocalFile() ? uri.toLocalFile() : QString();
            position = filePosition + i;
        } else {
            break;
        }
        if (value.isEmpty() || position > int(items.size()))
            continue;
        if (i == 0)
            items[position] = {value.toUtf8(), false};
        else
            items.insert(items.begin() + position, {value.toUtf8(), false});
    }
    // A code that got no value would reach the program as a literal "%u" and be taken for an argument.
    QList<QByteArray> result;
    for (const Item &item : items) {
        if (!item.fieldCode)
            result << item.bytes;
    }
    return result;
}

RegularCommandLine regularCommandLine(const ApplicationLaunchData &launchData, const DebugParams &debug,
                                      const QVariantMap &hints, const QList<QUrl> &uris)
{
    QList<QByteArray> source;
    // A debug command line replaces the desktop file's line completely, and the D-Bus hint is then
    // not looked at.
    if (!debug.commandLineParams.isEmpty()) {
        source = utf8(debug.commandLineParams);
    } else {
        const bool startDBus = !launchData.execDBus.isEmpty() && hints.value(StartDBusHint).toBool();
        source = splitExecLine((startDBus ? launchData.execDBus : launchData.exec).toUtf8());
    }
    RegularCommandLine line;
    // The program is taken before the wrapper is added. With a wrapper "w" and the line "app %u",
    // the sandbox is told about app while the argument list begins with w.
    line.program = programPath(source.value(0));
    const QList<QByteArray> wrapped = utf8(debug.applicationWrapper) + source;
    line.arguments = expandFieldCodes(wrapped, uris);
    line.sandboxed = launchData.sandboxing && !debug.sandboxDisabled;
    // The wrapper counts here: if the first word of the whole line is already a known launcher,
    // the line is not put into the sandbox a second time.
    line.wrapped = isWrappedLauncher(wrapped.value(0));
    // The list can be empty when the line held nothing but unused field codes, and first() needs
    // an element.
    if (line.needsFirejail() && !line.arguments.isEmpty())
        line.arguments.first() = programPath(line.arguments.first());
    return line;
}

void configureFirejail(Firejail &firejail, const ApplicationId &applicationId, const QString &certificateId,
                       const QString &desktopFile, const ApplicationLaunchData &launchData, const DebugParams &debug,
                       const QByteArray &program)
{
    firejail.setOrganizationName(applicationId.organization().toString());
    firejail.setApplicationName(applicationId.applicationName().toString());
    firejail.setPackageName(certificateId);
    firejail.setProgram(program);
    firejail.setDesktopFile(desktopFile);
    firejail.setDataDirectory(launchData.dataDirectory);
    firejail.setDBusService(launchData.service);
    firejail.setLegacyMode(launchData.legacyMode);
    firejail.setExtraParameters(debug.firejailParams);
    // Asked for after the names, paths and mode are set. An empty answer leaves the profiles unset
    // here.
    const QString profile = firejail.applicationProfile();
    if (!profile.isEmpty())
        firejail.setProfiles({profile});
}

// The list is taken by value, so adding "Base" does not change the caller's copy. It is added even
// when nothing was granted.
std::pair<QList<QByteArray>, Error> sandboxedArguments(const Firejail &firejail, const QList<QByteArray> &arguments,
                                                       QStringList permissions)
{
    permissions << QStringLiteral("Base");
    return firejail.computeArgv(arguments, permissions);
}

void openOutputFile(QFile &file, const QString &name, std::optional<uid_t> user)
{
    if (name.isEmpty())
        return;
    file.setFileName(name);
    // Append mode puts each write at the current end of the file, so stdout and stderr may name
    // the same file without overwriting each other.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user,
                               "Could not open output file %1", {name});
}

QString locateServiceFile(const QString &serviceName)
{
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("dbus-1/services/") + serviceName + QStringLiteral(".service"));
}

// The last Exec line wins, but a SystemdService line ends the search at once, even after an Exec
// line. "SystemdService=foo.service" gives "systemctl --user start foo.service".
QByteArray readExecLine(const QString &path, std::optional<uid_t> user)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user, "Cannot open \"%1\"", {path});
        return {};
    }
    QByteArray line;
    while (!file.atEnd()) {
        const QByteArray text = file.readLine();
        if (text.startsWith("Exec="))
            line = text.mid(5);
        else if (text.startsWith("SystemdService="))
            return "systemctl --user start " + text.mid(15);
    }
    return line;
}

QList<QByteArray> dbusActivatedArguments(const QString &serviceName, std::optional<uid_t> user)
{
    const QString path = locateServiceFile(serviceName);
    if (path.isEmpty()) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user,
                               "Failed to locate D-Bus service file for \"%1\"", {serviceName});
        return {};
    }
    const QByteArray line = readExecLine(path, user);
    // The line keeps its line end, so an Exec key without a value is only found empty after
    // trimming. An unreadable file ends up here as well.
    if (line.trimmed().isEmpty()) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user, "Empty Exec line in \"%1\"",
                               {path});
        return {};
    }
    return splitExecLine(line);
}

QList<QByteArray> inheritedEnvironment()
{
    // These describe one launched process; a value that reached the runtime manager's own environment
    // would tell a child it is a task, or another instance, that it is not. A launch that is one sets
    // its own.
    static const QByteArrayList perLaunch{"TALVOR_TASK_FD", "TALVOR_TASK_ID", "TALVOR_PACKAGE_NAME",
                                          "TALVOR_APP_INSTANCE_ID"};
    QList<QByteArray> entries;
    // The environ pointer itself can be null after the environment was cleared.
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const int equals = text.indexOf('=');
        if (!perLaunch.contains(equals < 0 ? text : text.left(equals)))
            entries.append(text);
    }
    return entries;
}

// Entries are only replaced or appended, never removed, so the stored positions stay valid. "A=1",
// "B=2", "A=3" becomes "A=3", "B=2".
QList<QByteArray> mergedEnvironment(const QList<QByteArray> &entries)
{
    QList<QByteArray> merged;
    QHash<QByteArray, int> positions;
    for (const QByteArray &entry : entries) {
        const int equals = entry.indexOf('=');
        const QByteArray name = equals < 0 ? entry : entry.left(equals);
        const auto found = positions.constFind(name);
        if (found != positions.constEnd()) {
            merged[*found] = entry;
        } else {
            positions.insert(name, merged.size());
            merged.append(entry);
        }
    }
    return merged;
}

} // namespace Core::LaunchCommandLine
