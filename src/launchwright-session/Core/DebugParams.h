#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Core {

/// What a developer's debug start changes about a launch; empty for every other start.
struct DebugParams {
    static const QString FirejailParamsKey;
    static const QString EnvironmentKey;
    static const QString ApplicationWrapperKey;
    static const QString CommandLineParamsKey;
    static const QString SandboxKey;
    static const QString StdoutFileKey;
    static const QString StderrFileKey;

    /// Reads the known keys of a debug request; nothing is validated here.
    static DebugParams fromVariantMap(const QVariantMap &map);

    QStringList firejailParams;
    QStringList environment;
    QStringList applicationWrapper;
    QStringList commandLineParams;
    bool sandboxDisabled = false;
    QString stdoutFile;
    QString stderrFile;
};

} // namespace Core
