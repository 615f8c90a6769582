#include "DBus/TaskInvoker.h"

#include "Core/Error.h"
#include "Core/TaskType.h"
#include "DBus/ArgumentSize.h"
#include "DBus/PropertyNotifier.h"
#include "DBus/TaskInvokerSession.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>
#include <caller/QtCallerLog.h>

namespace DBus {
namespace {

const QString SessionPathPrefix = Core::taskInvokerSessionPathPrefix();

} // namespace

class TaskInvokerPrivate {
public:
    struct Entry {
        TaskInvokerSession *session = nullptr;
        /// Names of the connections the session is exported on, each with its own notifier.
        QSet<QString> buses;
    };
    /// Task type, compared exactly → its session; entries stay until the process ends.
    QHash<QString, Entry> sessions;
};

TaskInvoker::TaskInvoker(QObject *parent)
    : Context(parent)
    , d(std::make_unique<TaskInvokerPrivate>())
{
}

TaskInvoker::~TaskInvoker() = default;

void TaskInvoker::RegisterInvoker(const QString &taskType, QDBusObjectPath &sessionPath, QVariantMap &properties)
{
    if (const Core::Error refused = checkArgumentSize({taskType}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "RegisterInvoker(s) \"%1\" from %2", {taskType, callerName(client)});
    // A session starts and stops any application's tasks with the registrant's rights and hands out
    // task hints that only privileged callers may give.
    if (!client.privileged) {
        sendError(
            Core::Error(Core::Error::AccessDenied, QStringLiteral("Client not allowed to register a task invoker")));
        return;
    }
    if (!Core::isValidTaskType(taskType)) {
        sendError(Core::Error(Core::Error::InvalidArgs, QStringLiteral("Invalid task type: %1").arg(taskType)));
        return;
    }
    TaskInvokerPrivate::Entry &entry = d->sessions[taskType];
    if (!entry.session)
        entry.session = new TaskInvokerSession(taskType, this);
    const QString path = SessionPathPrefix + taskType;
    // The path is answered on the caller's bus, so the session must be reachable there: a system
    // service forwarded here would otherwise get a path that leads nowhere.
    QDBusConnection bus = calledFromDBus() ? connection() : QDBusConnection::sessionBus();
    if (!entry.buses.contains(bus.name())) {
        if (bus.registerObject(path, entry.session,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
            entry.buses.insert(bus.name());
            new PropertyNotifier(bus, path, entry.session);
        } else {
            warnAboutCaller(QStringLiteral("Cannot export the task invoker session %1 on %2")
                                .arg(Caller::shownText(path), bus.name()));
        }
    }
    sessionPath = QDBusObjectPath(path);
    properties = {{QStringLiteral("ActiveTasks"), QVariant::fromValue(entry.session->activeTasks())},
                  {QStringLiteral("AvailableTasks"), QVariant::fromValue(entry.session->availableTasks())}};
}

} // namespace DBus
