/*
 * Maps runtime error codes to the names sent in D-Bus error replies. Conditions that D-Bus already
 * names, such as invalid arguments, use org.freedesktop.DBus.Error; those particular to launching
 * use names under ru.zyl.Launchwright.Error. The Error class stores no name: name() calls
 * errorName() with the copied code each time.
 */
#include "DBus/Error.h"

namespace DBus {

QString errorName(int code)
{
    switch (code) {
    case Core::Error::HandlerNotFound:
        return QStringLiteral("ru.zyl.Launchwright.Error.HandlerNotFound");
    case Core::Error::HandlerFailed:
        return QStringLiteral("ru.zyl.Launchwright.Error.HandlerFailed");
    case Core::Error::InvalidArgs:
        return QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    case Core::Error::NotSupported:
        return QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
    case Core::Error::AccessDenied:
        return QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    case Core::Error::ProcessNotHandled:
        return QStringLiteral("ru.zyl.Launchwright.Error.ProcessNotHandled");
    case Core::Error::ApplicationAlreadyRunning:
        return QStringLiteral("ru.zyl.Launchwright.Error.ApplicationAlreadyRunning");
    case Core::Error::ApplicationTerminating:
        return QStringLiteral("ru.zyl.Launchwright.Error.ApplicationTerminating");
    case Core::Error::TaskNotFound:
        return QStringLiteral("ru.zyl.Launchwright.Error.TaskNotFound");
    case Core::Error::ApplicationBlocked:
        return QStringLiteral("ru.zyl.Launchwright.Error.ApplicationBlocked");
    case Core::Error::ApplicationAlreadyLaunching:
        return QStringLiteral("ru.zyl.Launchwright.Error.ApplicationAlreadyLaunching");
    // The switch is on an int, so the compiler does not report an enumerator without a case; a new
    // code ends up here until it gets one.
    default:
        return QStringLiteral("org.freedesktop.DBus.Error.Failed");
    }
}

Error::Error(const Core::Error &error)
    : Core::Error(error)
{
}

} // namespace DBus
