/*
 * Registers as the invoker of one task type over D-Bus and keeps local copies of the service's
 * task lists. The constructor sends the registration without waiting; its reply brings a session
 * object path, which start() and the property subscription depend on. Callers should therefore
 * wait for onReady() before calling start(). Both lists are replaced whole, whether from the
 * registration reply, a change signal or a full re-read.
 */
#include "launchwright-qt5/TaskInvoker.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>

namespace Launchwright {
namespace {

const QString Service = QStringLiteral("ru.zyl.Launchwright");
const QString InvokerPath = QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1");
const QString InvokerInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvoker1");
const QString SessionInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvokerSession1");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

Error errorOf(const QDBusError &error)
{
    // The type of an error can be 0 (no error), so 1 stands in to keep the code of a failure
    // non-zero.
    return {int(error.type()) ? int(error.type()) : 1, error.name() + QStringLiteral(": ") + error.message()};
}

// Qt hands over compound D-Bus values as an undecoded QDBusArgument, found here directly or inside
// one more variant layer. Any other value gives a default argument.
QDBusArgument argumentOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant().value<QDBusArgument>();
    return value.value<QDBusArgument>();
}

/// The tasks of a property value, an array of `signature` in a variant; none when it holds another type.
template <typename Task, typename Read>
QList<Task> readTasks(const QVariant &value, const char *signature, Read read)
{
    QList<Task> tasks;
    const auto argument = argumentOf(value);
    // Checked before decoding, since the calls below rely on this exact layout. A missing property
    // ends here too: its default argument has an empty signature.
    if (argument.currentSignature() != QLatin1String(signature))
        return tasks;
    argument.beginArray();
    while (!argument.atEnd()) {
        Task task;
        argument.beginStructure();
        // The reader must extract the fields in signature order, because each extraction moves the
        // argument's cursor forward.
        read(argument, task);
        argument.endStructure();
        tasks.append(task);
    }
    argument.endArray();
    return tasks;
}

QList<TaskInvoker::AvailableTask> readAvailable(const QVariant &value)
{
    return readTasks<TaskInvoker::AvailableTask>(value, "a(sa{sv})", [](const QDBusArgument &in, auto &task) {
        in >> task.id >> task.properties;
    });
}

QList<TaskInvoker::ActiveTask> readActive(const QVariant &value)
{
    return readTasks<TaskInvoker::ActiveTask>(value, "a(sia{sv})", [](const QDBusArgument &in, auto &task) {
        in >> task.id >> task.pid >> task.details;
    });
}

} // namespace

TaskInvoker::TaskInvoker(BusType bus, const QString &taskType, QObject *parent)
    : TaskInvoker(bus == SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus(), taskType, parent)
{
}

TaskInvoker::TaskInvoker(const QDBusConnection &bus, const QString &taskType, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    auto call = QDBusMessage::createMethodCall(Service, InvokerPath, InvokerInterface, QStringLiteral("RegisterInvoker"));
    call << taskType;
    // The watcher is a child of this object: if the invoker is destroyed while the call is
    // pending, the handler and the queued ready callbacks do not run.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        // A reply whose types are not an object path and a map also becomes an error here.
        const QDBusPendingReply<QDBusObjectPath, QVariantMap> reply = *finished;
        if (reply.isError())
            finishRegistration(errorOf(reply.error()));
        else
            registered(reply.argumentAt<0>().path(), reply.argumentAt<1>());
    });
}

TaskInvoker::~TaskInvoker() = default;

void TaskInvoker::registered(const QString &sessionPath, const QVariantMap &properties)
{
    // The path and both lists are set before finishRegistration(), so a ready callback can read
    // the tasks and call start() right away. This first fill emits no changed signals.
    m_sessionPath = sessionPath;
    m_available = readAvailable(properties.value(QStringLiteral("AvailableTasks")));
    m_active = readActive(properties.value(QStringLiteral("ActiveTasks")));
    m_bus.connect(Service, m_sessionPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    finishRegistration({});
}

void TaskInvoker::finishRegistration(const Error &error)
{
    // Set before the callbacks run, so an onReady() call made inside one is answered at once
    // instead of joining a queue that is not run again.
    m_done = true;
    m_error = error;
    // The queue is emptied before the loop, so each callback runs once and the list being walked
    // cannot change.
    for (const auto &callback : std::exchange(m_readyCallbacks, {}))
        callback(m_error);
}

void TaskInvoker::onReady(ReadyCallback callback)
{
    if (m_done)
        callback(m_error);
    else
        m_readyCallbacks.append(std::move(callback));
}

QList<TaskInvoker::AvailableTask> TaskInvoker::availableTasks() const
{
    return m_available;
}

QList<TaskInvoker::ActiveTask> TaskInvoker::activeTasks() const
{
    return m_active;
}

void TaskInvoker::start(const QString &fullTaskId, const StartupInfo &startupInfo, const Hints &hints,
                        StartCallback callback)
{
    // The path is empty while registration is pending and after it failed. The callback then runs
    // inside start() itself, whereas an answer from the bus reaches it later, through the event
    // loop.
    if (m_sessionPath.isEmpty()) {
        callback(0, {1, QStringLiteral("The task invoker is not registered")});
        return;
    }
    auto call = QDBusMessage::createMethodCall(Service, m_sessionPath, SessionInterface, QStringLiteral("Start"));
    call << fullTaskId << startupInfo.toMap() << hints.toMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [callback = std::move(callback)](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<int> reply = *finished;
                // An error is reported with pid 0, so the callback should test the error before
                // using the pid.
                if (reply.isError())
                    callback(0, errorOf(reply.error()));
                else
                    callback(reply.value(), {});
            });
}

void TaskInvoker::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                           const QStringList &invalidated)
{
    // PropertiesChanged serves all interfaces of an object and names the one concerned, so changes
    // to others are dropped.
    if (interface != SessionInterface)
        return;
    if (changed.contains(QStringLiteral("AvailableTasks"))) {
        m_available = readAvailable(changed.value(QStringLiteral("AvailableTasks")));
        emit availableTasksChanged();
    }
    if (changed.contains(QStringLiteral("ActiveTasks"))) {
        m_active = readActive(changed.value(QStringLiteral("ActiveTasks")));
        emit activeTasksChanged();
    }
    // Invalidated properties are named without their new values, so they have to be fetched.
    // refresh() then signals both lists, even if just one was invalidated.
    if (!invalidated.isEmpty())
        refresh();
}

void TaskInvoker::refresh()
{
    auto call = QDBusMessage::createMethodCall(Service, m_sessionPath, PropertiesInterface, QStringLiteral("GetAll"));
    call << SessionInterface;
    // Unlike registration and start(), this blocks until the answer. On failure the old lists stay
    // and nothing is signalled.
    const QDBusReply<QVariantMap> reply = m_bus.call(call);
    if (!reply.isValid())
        return;
    m_available = readAvailable(reply.value().value(QStringLiteral("AvailableTasks")));
    m_active = readActive(reply.value().value(QStringLiteral("ActiveTasks")));
    emit availableTasksChanged();
    emit activeTasksChanged();
}

} // namespace Launchwright
