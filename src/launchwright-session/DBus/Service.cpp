#include "DBus/Service.h"

#include "Core/RuntimeController.h"
#include "DBus/Control.h"
#include "DBus/Intents.h"
#include "DBus/Lifecycle.h"
#include "DBus/MemoryPressure.h"
#include "DBus/Notifications.h"
#include "DBus/PkmHooks.h"
#include "DBus/SystemControl.h"
#include "DBus/TaskInvoker.h"
#include "DBus/Tasks.h"
#include "DBus/WindowManagement.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDebug>
#include <caller/QtConnectionReader.h>
#include <functional>

namespace DBus {

class ServicePrivate {
public:
    // Constructed in this order and destroyed in reverse: the controller's users come first.
    PkmHooks pkmHooks;
    Control control;
    Intents intents;
    WindowManagement windowManagement;
    Lifecycle lifecycle;
    MemoryPressure memoryPressure;
    Notifications notifications;
    SystemControl systemControl;
    TaskInvoker taskInvoker;
    Tasks tasks;
};

namespace {

constexpr auto Slots = QDBusConnection::ExportAllSlots;
constexpr auto SlotsAndSignals = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
constexpr auto SlotsSignalsAndProperties = SlotsAndSignals | QDBusConnection::ExportAllProperties;

struct Step {
    std::function<bool()> run;
    const char *warning;
    /// A step that may fail is only logged.
    bool required = true;
};

bool exportObject(QDBusConnection bus, const char *path, QObject *object, QDBusConnection::RegisterOptions options)
{
    return bus.registerObject(QString::fromLatin1(path), object, options);
}

/// Any of the device's users may own the name, so another user's process may hold it first: this
/// runtime manager then waits in the name's queue, where the system service finds it by its user,
/// and owns the name once the holder goes. It never gives the name up to a later claim.
bool takeUserName(QDBusConnection bus)
{
    const QString name = QStringLiteral("ru.zyl.Launchwright.User");
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qWarning() << "Couldn't request" << name << reply.error().message();
        return false;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceQueued) {
        const QDBusReply<uint> holder = bus.interface()->serviceUid(name);
        qWarning() << name << "is held by a process of user" << (holder.isValid() ? holder.value() : uint(-1))
                   << "; waiting in its queue, where calls for this user still reach this runtime manager";
    }
    return true;
}

} // namespace

Service::Service(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ServicePrivate>())
{
}

Service::~Service()
{
    Core::RuntimeController::instance()->killAll();
}

bool Service::registerObjects()
{
    QDBusConnection system = QDBusConnection::systemBus();
    QDBusConnection session = QDBusConnection::sessionBus();
    // What a caller may have the manager hold is bounded by its calls' budget, not by pausing a
    // connection, which would stop the manager hearing every other caller too.
    Caller::QtConnectionReader::install(system);
    Caller::QtConnectionReader::install(session);
    // The system-bus name comes right after the object that system services need; the session
    // name last, once every object exists.
    const Step steps[] = {
        {[&] { return exportObject(system, "/ru/zyl/Launchwright/SystemControl1", &d->systemControl, Slots); },
         "couldn't register SystemControl object"},
        {[&] { return takeUserName(system); }, "couldn't register service"},
        {[&] { return exportObject(system, "/ru/zyl/Launchwright/TaskInvoker1", &d->taskInvoker, Slots); },
         "couldn't register system TaskInvoker object"},
        {[&] { return exportObject(system, "/ru/zyl/Launchwright/Control1", &d->control, SlotsAndSignals); },
         "couldn't register system Control object"},
        {[&] { return exportObject(session, "/ru/zyl/PKM/Hooks", &d->pkmHooks, Slots); },
         "couldn't register PKM hooks object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/Control1", &d->control, SlotsAndSignals); },
         "couldn't register Control object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/Intents1", &d->intents, Slots); },
         "couldn't register Intents object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/WindowManagement1", &d->windowManagement, Slots); },
         "couldn't register WindowManagement object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/Lifecycle1", &d->lifecycle, SlotsAndSignals); },
         "couldn't register Lifecycle object"},
        {[&] { return exportObject(session, "/org/freedesktop/Notifications", &d->notifications, SlotsAndSignals); },
         "couldn't register Notifications object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/TaskInvoker1", &d->taskInvoker, Slots); },
         "couldn't register TaskInvoker object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/Tasks1", &d->tasks, SlotsAndSignals); },
         "couldn't register Tasks object"},
        {[&] {
             return exportObject(session, "/ru/zyl/Launchwright/MemoryPressure1", &d->memoryPressure,
                                 SlotsSignalsAndProperties);
         },
         "couldn't register MemoryPressure object"},
        // Without the name the manager still runs; applications then reach another notification server.
        {[&] { return session.registerService(QStringLiteral("org.freedesktop.Notifications")); },
         "couldn't register notifications service", false},
        {[&] { return session.registerService(QStringLiteral("ru.zyl.Launchwright")); }, "couldn't register service"},
    };
    for (const Step &step : steps) {
        if (!step.run()) {
            qWarning() << step.warning;
            if (step.required)
                return false;
        }
    }
    return true;
}

} // namespace DBus
