#pragma once

#include "launchwright-qt5/TaskInvoker.h"

#include <QDBusConnection>
#include <QString>

namespace Launchwright {

/// Starts applications through the runtime manager's system-side service ("ru.zyl.Launchwright" on
/// the system bus), which hands the start to the current user's runtime manager.
class Control {
public:
    /// The process-wide client on the system bus.
    static Control *instance();

    explicit Control(const QDBusConnection &connection);

    /// Starts the application and waits for the runtime manager's answer; the error is set when the
    /// start failed or the service could not be reached.
    Error start(const QString &applicationId);

private:
    QDBusConnection m_connection;
};

} // namespace Launchwright
