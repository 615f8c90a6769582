/*
 * Maps a D-Bus reply error onto the core error type; an invalid QDBusError means that the call
 * succeeded and becomes the default no-error value.
 */
#include "Core/DBusCallError.h"

#include <QDBusError>

namespace Core {

Error errorFromDBus(const QDBusError &error)
{
    if (!error.isValid())
        return {};
    switch (error.type()) {
    case QDBusError::AccessDenied:
        return Error(Error::AccessDenied, error.message());
    case QDBusError::InvalidArgs:
        return Error(Error::InvalidArgs, error.message());
    default:
        return Error(Error::Failed, error.message());
    }
}

} // namespace Core
