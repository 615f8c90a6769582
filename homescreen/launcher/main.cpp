/*
 * Starts the launcher's process. main passes its arguments, the program's name, the function that
 * registers the QML types and two flags to runHelperProgram, and returns its result as the exit
 * code.
 */
#include "AppControl.h"
#include "EasingCurve.h"
#include "HelperProgram.h"
#include "HiddenApps.h"
#include "KineticSlideArea.h"
#include "LauncherFilterProxyModel.h"
#include "LauncherGridModel.h"
#include "LauncherGridModelItem.h"
#include "LauncherHelper.h"
#include "LauncherHelperManager.h"

#include <QQmlEngine>

namespace {

void registerTypes(const char *uri)
{
    qmlRegisterType<LauncherHelperManager>(uri, 1, 0, "LauncherHelperManager");
    // QML can refer to this type but not instantiate it; its objects have to come from C++.
    qmlRegisterUncreatableType<LauncherHelper>(uri, 1, 0, "LauncherHelper", QString());
    qmlRegisterType<KineticSlideArea>(uri, 1, 0, "KineticSlideArea");
    qmlRegisterType<LauncherFilterProxyModel>(uri, 1, 0, "LauncherFilterProxyModel");
    // These three go through registerEngineSingleton, so QML uses them by name and does not create
    // them.
    registerEngineSingleton<EasingCurve>(uri, "EasingCurve");
    registerEngineSingleton<HiddenApps>(uri, "HiddenApps");
    registerEngineSingleton<AppControl>(uri, "AppControl");
    qmlRegisterType<LauncherGridModel>(uri, 1, 0, "LauncherGridModel");
    qmlRegisterType<LauncherGridModelItem>(uri, 1, 0, "LauncherGridModelItem");
}

} // namespace

int main(int argc, char **argv)
{
    return runHelperProgram(argc, argv, {QStringLiteral("ru.talvoros.homescreen.launcher"), registerTypes, true, true});
}
