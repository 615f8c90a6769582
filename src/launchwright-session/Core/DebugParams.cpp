/*
 * Translates the string keys of a debug request into typed fields. A missing key gives an invalid
 * QVariant, which converts to an empty list or string, so an empty map produces the same values as
 * a default DebugParams.
 */
#include "Core/DebugParams.h"

namespace Core {

const QString DebugParams::FirejailParamsKey = QStringLiteral("firejailParams");
const QString DebugParams::EnvironmentKey = QStringLiteral("environment");
const QString DebugParams::ApplicationWrapperKey = QStringLiteral("applicationWrapper");
const QString DebugParams::CommandLineParamsKey = QStringLiteral("commandLineParams");
const QString DebugParams::SandboxKey = QStringLiteral("sandbox");
const QString DebugParams::StdoutFileKey = QStringLiteral("stdoutFile");
const QString DebugParams::StderrFileKey = QStringLiteral("stderrFile");

DebugParams DebugParams::fromVariantMap(const QVariantMap &map)
{
    DebugParams params;
    params.firejailParams = map.value(FirejailParamsKey).toStringList();
    params.environment = map.value(EnvironmentKey).toStringList();
    params.applicationWrapper = map.value(ApplicationWrapperKey).toStringList();
    params.commandLineParams = map.value(CommandLineParamsKey).toStringList();
    // The key says whether the sandbox is on, the field whether it is off: a missing key defaults
    // to true and gives false here.
    params.sandboxDisabled = !map.value(SandboxKey, true).toBool();
    params.stdoutFile = map.value(StdoutFileKey).toString();
    params.stderrFile = map.value(StderrFileKey).toString();
    return params;
}

} // namespace Core
