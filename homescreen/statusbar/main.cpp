/*
 * Starts the status bar program: main() hands runHelperProgram() the program's name and
 * registerTypes(), which offers the status classes to QML as version 1.0 of the given uri. The
 * time daemon's metatypes are registered earlier, while static objects are initialised.
 */
#include "BluetoothStatus.h"
#include "HelperProgram.h"
#include "LocationStatus.h"
#include "StatusBarHelper.h"
#include "StatusBarHelperManager.h"
#include "TimedStatus.h"

#include <timed-qt5/Event.h>

#include <QQmlEngine>

namespace {

// The time daemon's alarm triggers travel in the library's own marshalling, registered before any
// connection can carry one.
const int triggersType = [] {
    Belvo::Timed::Event::registerMetaTypes();
    return qMetaTypeId<Belvo::Timed::Event::Triggers>();
}();

void registerTypes(const char *uri)
{
    qmlRegisterType<BluetoothStatus>(uri, 1, 0, "BluetoothStatus");
    qmlRegisterType<LocationStatus>(uri, 1, 0, "LocationStatus");
    qmlRegisterType<TimedStatus>(uri, 1, 0, "TimedStatus");
    qmlRegisterType<StatusBarHelperManager>(uri, 1, 0, "StatusBarHelperManager");
    // QML knows this type by name, but a scene that tries to create one fails to load.
    qmlRegisterUncreatableType<StatusBarHelper>(uri, 1, 0, "StatusBarHelper", QString());
}

} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(triggersType)
    return runHelperProgram(argc, argv, {QStringLiteral("ru.talvoros.homescreen.statusbar"), registerTypes});
}
