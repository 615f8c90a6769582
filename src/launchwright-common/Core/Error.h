#pragma once

#include <QString>

class QDebug;

namespace Core {

/// The result of a core operation: a code (0 = success) and a message for logs and D-Bus replies.
class Error {
public:
    /// The numbers are shared by both runtime manager programs and their D-Bus error names.
    enum Code {
        NoError = 0,
        Failed = 1,
        HandlerNotFound = 2,
        HandlerFailed = 3,
        InvalidArgs = 4,
        NotSupported = 5,
        AccessDenied = 6,
        ProcessNotHandled = 7,
        ApplicationNotRunning = 8,
        ApplicationAlreadyRunning = 9,
        ApplicationTerminating = 10,
        TaskNotFound = 11,
        ProcessStartFailed = 12,
        ApplicationBlocked = 13,
        TaskLimitReached = 14,
        ApplicationAlreadyLaunching = 15,
    };

    Error() = default;
    Error(int code, const QString &message);
    Error(const Error &) = default;
    Error(Error &&) = default;
    Error &operator=(const Error &) = default;
    Error &operator=(Error &&) = default;
    virtual ~Error() = default;

    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    /// Set when the code is not 0; the message says nothing about it.
    bool isError() const { return m_code != NoError; }

    /// What an unprivileged caller may see: only codes that reveal nothing of other applications keep
    /// their message.
    static Error forClient(const Error &error);

private:
    int m_code = NoError;
    QString m_message;
};

QDebug operator<<(QDebug debug, const Error &error);

} // namespace Core
