#pragma once

#include "Core/Error.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <sys/types.h>
#include <utility>

class QFile;
class QUrl;

namespace Core {

class ApplicationId;
class ApplicationLaunchData;
class Firejail;
struct DebugParams;

/// The argument list of a regular launch before the sandbox wraps it.
struct RegularCommandLine {
    /// What the spawner runs, unless the sandbox wraps it.
    QList<QByteArray> arguments;
    /// The application's own program, absolute; the sandbox checks and allows it.
    QByteArray program;
    bool sandboxed = false;
    /// The line already goes through the booster invoker or the sandbox wrapper.
    bool wrapped = false;

    bool needsFirejail() const { return sandboxed && !wrapped; }
};

/// The steps from a desktop file's lines, a debug request and the launch's URIs to the argument list
/// the spawner runs.
namespace LaunchCommandLine {

/// The start hint that picks the D-Bus start line of a regular launch.
extern const QString StartDBusHint;

/// Puts the URIs in place of the whole-argument field codes; codes left without a value are dropped.
QList<QByteArray> expandFieldCodes(const QList<QByteArray> &arguments, const QList<QUrl> &uris);

/// The regular launch's argument list, its program and whether the sandbox wraps it.
RegularCommandLine regularCommandLine(const ApplicationLaunchData &launchData, const DebugParams &debug,
                                      const QVariantMap &hints, const QList<QUrl> &uris);
/// Sets the sandbox up for an application's launch; `program` comes from regularCommandLine.
void configureFirejail(Firejail &firejail, const ApplicationId &applicationId, const QString &certificateId,
                       const QString &desktopFile, const ApplicationLaunchData &launchData, const DebugParams &debug,
                       const QByteArray &program);
/// The firejail command line around `arguments` with the granted permissions and "Base".
std::pair<QList<QByteArray>, Error> sandboxedArguments(const Firejail &firejail, const QList<QByteArray> &arguments,
                                                       QStringList permissions);
/// Opens a debug output file for appending; an empty name or a failure leaves the file closed.
/// `user`, here and below: of the caller whose call asked for the launch, which the lines count against.
void openOutputFile(QFile &file, const QString &name, std::optional<uid_t> user = std::nullopt);

/// The runtime manager's own environment, in its order, without the variables that only a launch
/// sets (TALVOR_TASK_FD, TALVOR_TASK_ID, TALVOR_PACKAGE_NAME, TALVOR_APP_INSTANCE_ID).
QList<QByteArray> inheritedEnvironment();
/// Each variable once: a later entry replaces an earlier one of the same name in its place, so an
/// inherited TALVOR_APP_ID cannot shadow the launch's own.
QList<QByteArray> mergedEnvironment(const QList<QByteArray> &entries);

/// The session service file of a D-Bus service in the generic data locations, or empty.
QString locateServiceFile(const QString &serviceName);
/// The start line of a D-Bus service file, line end included; a systemd service is started by systemctl.
QByteArray readExecLine(const QString &path, std::optional<uid_t> user = std::nullopt);
/// The argument list that starts a D-Bus service from its service file; empty when there is none.
QList<QByteArray> dbusActivatedArguments(const QString &serviceName, std::optional<uid_t> user = std::nullopt);

} // namespace LaunchCommandLine
} // namespace Core
