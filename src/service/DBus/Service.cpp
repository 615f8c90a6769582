/*
 * Puts the runtime manager on the bus: it owns one object per D-Bus interface, exports them on the
 * system and session buses, and claims the service names. Registration is a table of steps run in
 * order, ending at the first that fails. Control and TaskInvoker are exported on both buses as the
 * same object, so calls from either side share its state.
 */
#include "DBus/Service.h"

#include "Core/RuntimeController.h"
#include "DBus/Control.h"
#include "DBus/Intents.h"
#include "DBus/Lifecycle.h"
#include "DBus/MemoryPressure.h"
#include "DBus/PkmHooks.h"
#include "DBus/SystemControl.h"
#include "DBus/TaskInvoker.h"
#include "DBus/Tasks.h"
#include "DBus/WindowManagement.h"

#include <QDBusConnection>
#include <QDebug>
#include <functional>

namespace DBus {

// Holds the exported objects by value, so they live exactly as long as the Service that registers
// their addresses.
class ServicePrivate {
public:
    // Constructed in this order and destroyed in reverse: the controller's users come first.
    PkmHooks pkmHooks;
    Control control;
    Intents intents;
    WindowManagement windowManagement;
    Lifecycle lifecycle;
    MemoryPressure memoryPressure;
    SystemControl systemControl;
    TaskInvoker taskInvoker;
    Tasks tasks;
};

namespace {

constexpr auto Slots = QDBusConnection::ExportAllSlots;
constexpr auto SlotsAndSignals = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
// Properties are exported only where an object is registered with this set; the other two leave
// them out.
constexpr auto SlotsSignalsAndProperties = SlotsAndSignals | QDBusConnection::ExportAllProperties;

// One registration and the text logged when it returns false.
struct Step {
    std::function<bool()> run;
    const char *warning;
};

// The connection is passed by value because QDBusConnection is a handle: a copy registers on the
// same bus connection.
bool exportObject(QDBusConnection bus, const char *path, QObject *object, QDBusConnection::RegisterOptions options)
{
    return bus.registerObject(QString::fromLatin1(path), object, options);
}

} // namespace

Service::Service(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ServicePrivate>())
{
}

Service::~Service()
{
    // A destructor's body runs before its members are destroyed, so the exported objects still
    // exist while the controller kills what is running.
    Core::RuntimeController::instance()->killAll();
}

// Returns true only when every step succeeded. The steps capture local variables by reference,
// which is sound because they run before this function returns.
bool Service::registerObjects()
{
    QDBusConnection system = QDBusConnection::systemBus();
    QDBusConnection session = QDBusConnection::sessionBus();
    // The system-bus name comes right after the object that system services need; the session
    // name last, once every object exists.
    const Step steps[] = {
        {[&] { return exportObject(system, "/ru/zyl/Launchwright/SystemControl1", &d->systemControl, Slots); },
         "couldn't register SystemControl object"},
        {[&] { return system.registerService(QStringLiteral("ru.zyl.Launchwright.User")); },
         "couldn't register service"},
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
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/TaskInvoker1", &d->taskInvoker, Slots); },
         "couldn't register TaskInvoker object"},
        {[&] { return exportObject(session, "/ru/zyl/Launchwright/Tasks1", &d->tasks, SlotsAndSignals); },
         "couldn't register Tasks object"},
        {[&] {
             return exportObject(session, "/ru/zyl/Launchwright/MemoryPressure1", &d->memoryPressure,
                                 SlotsSignalsAndProperties);
         },
         "couldn't register MemoryPressure object"},
        {[&] { return session.registerService(QStringLiteral("ru.zyl.Launchwright")); }, "couldn't register service"},
    };
    // A failure skips all later steps. If Control can't be registered on the system bus, for
    // example, no session object is exported and the session name is not claimed.
    for (const Step &step : steps) {
        if (!step.run()) {
            qWarning() << step.warning;
            return false;
        }
    }
    return true;
}

} // namespace DBus
