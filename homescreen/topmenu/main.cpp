/*
 * Sets up the top menu's helper process: main passes its name and registerTypes to
 * runHelperProgram, which needs both to put the classes below within reach of QML.
 */
#include "AmbienceInstallModel.h"
#include "EasingCurve.h"
#include "HelperProgram.h"
#include "TopMenuHelper.h"
#include "TopMenuHelperManager.h"
#include "TopMenuSlideArea.h"

#include <QQmlEngine>

namespace {

void registerTypes(const char *uri)
{
    qmlRegisterType<TopMenuHelperManager>(uri, 1, 0, "TopMenuHelperManager");
    qmlRegisterUncreatableType<TopMenuHelper>(uri, 1, 0, "TopMenuHelper", QString());
    qmlRegisterType<AmbienceInstallModel>(uri, 1, 0, "AmbienceInstallModel");
    // QML knows this class as KineticSlideArea, a name unlike the C++ one.
    qmlRegisterType<TopMenuSlideArea>(uri, 1, 0, "KineticSlideArea");
    registerEngineSingleton<EasingCurve>(uri, "EasingCurve");
}

} // namespace

int main(int argc, char **argv)
{
    return runHelperProgram(argc, argv, {QStringLiteral("ru.talvoros.homescreen.topmenu"), registerTypes, true, false});
}
