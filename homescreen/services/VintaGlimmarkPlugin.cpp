/*
 * Registers the module's types with QML and loads its translations into each engine. Ordinary
 * types are created by QML code, while singletons come from a factory that the engine calls when
 * one is first needed.
 */
#include "VintaGlimmarkPlugin.h"

#include "AppControl.h"
#include "FileUtils.h"
#include "HiddenApps.h"
#include "Latch.h"
#include "LaunchManager.h"
#include "Shortcuts.h"
#include "ShutterKeyHandler.h"
#include "VintaSystemInfo.h"
#include "VoicecallAgent.h"
#include "WindowCache.h"
#include "WindowType.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>
#include <qqml.h>

namespace {

// The engine takes ownership of the object returned, so it gets no parent here. T must be
// constructible without arguments.
template <typename T>
QObject *newSingleton(QQmlEngine *, QJSEngine *)
{
    return new T;
}

const QString TranslationsFolder = QStringLiteral("/usr/share/translations");

// Installing does not transfer ownership. A translator whose file was not found stays an idle
// child of the engine.
void installIfLoaded(QTranslator *translator, bool loaded)
{
    if (loaded)
        QCoreApplication::installTranslator(translator);
}

} // namespace

void VintaGlimmarkPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<FileUtils>(uri, 0, 1, "FileUtils");
    qmlRegisterType<Latch>(uri, 0, 1, "Latch");
    qmlRegisterType<LaunchManager>(uri, 0, 1, "LaunchManager");
    qmlRegisterType<Shortcuts>(uri, 0, 1, "Shortcuts");
    qmlRegisterType<ShutterKeyHandler>(uri, 0, 1, "ShutterKeyHandler");
    qmlRegisterType<VoicecallAgent>(uri, 0, 1, "VoicecallAgent");
    qmlRegisterType<WindowCache>(uri, 0, 1, "WindowCache");
    qmlRegisterUncreatableType<WindowType>(uri, 0, 1, "WindowType", QStringLiteral("Namespace"));
    qmlRegisterSingletonType<AppControl>(uri, 0, 1, "AppControl", newSingleton<AppControl>);
    qmlRegisterSingletonType<VintaSystemInfo>(uri, 0, 1, "VintaSystemInfo", newSingleton<VintaSystemInfo>);
    qmlRegisterSingletonType<HiddenApps>(uri, 0, 1, "HiddenApps", newSingleton<HiddenApps>);
}

void VintaGlimmarkPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    // Qt searches the translator installed last first. A localized text therefore wins over the
    // engineering English one, which remains as the fallback, and the second catalogue wins over
    // the first where both translate the same text.
    for (const QString &catalogue :
         {QStringLiteral("kestrane-components-vinta-glimmark"), QStringLiteral("glimmark-vinta-home")}) {
        auto *engineering = new QTranslator(engine);
        installIfLoaded(engineering, engineering->load(catalogue + QStringLiteral("_eng_en"), TranslationsFolder));
        auto *localized = new QTranslator(engine);
        // The locale's languages are tried from specific to general, for example
        // glimmark-vinta-home-de_DE.qm before glimmark-vinta-home-de.qm.
        installIfLoaded(localized, localized->load(QLocale(), catalogue, QStringLiteral("-"), TranslationsFolder));
    }
}
