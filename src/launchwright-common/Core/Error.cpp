/*
 * Builds error values, withholds the details of most codes from unprivileged callers, and prints
 * errors for logs.
 */
#include "Core/Error.h"

#include <QDebug>

namespace Core {

Error::Error(int code, const QString &message)
    : m_code(code)
    , m_message(message)
{
}

Error Error::forClient(const Error &error)
{
    switch (error.code()) {
    case NoError:
    case InvalidArgs:
    case AccessDenied:
    case TaskNotFound:
        return error;
    default:
        return Error(Failed, QStringLiteral("Operation failed"));
    }
}

QDebug operator<<(QDebug debug, const Error &error)
{
    // The saver restores the stream's settings, which nospace() would otherwise leave changed for
    // later output.
    const QDebugStateSaver saver(debug);
    debug.nospace() << "Error(" << error.code() << ", " << error.message() << ")";
    return debug;
}

} // namespace Core
