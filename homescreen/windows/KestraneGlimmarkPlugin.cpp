/*
 * Makes the module's C++ classes available to QML and loads its translations. The engine calls
 * registerTypes first, which works without an engine object, and then initializeEngine for the
 * engine that imports the module.
 */
#include "KestraneGlimmarkPlugin.h"

#include "DeclarativeLayerWindow.h"
#include "GradientSource.h"
#include "ItemStateUpdateBatcher.h"
#include "MouseHandler.h"
#include "PeekFilterAttached.h"
#include "ShutdownMode.h"
#include "StackItem.h"
#include "SystemDialogWindow.h"
#include "TouchHandler.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QWindow>
#include <qqml.h>

namespace {

constexpr const char *moduleUri = "Kestrane.Glimmark";

} // namespace

void KestraneGlimmarkPlugin::registerTypes(const char *)
{
    // The module's types register under their own name whatever URI the engine passes.
    qmlRegisterRevision<QWindow, 1>(moduleUri, 1, 0);
    // Lets QML use the revision 1 members of QQuickWindow in window types imported from version
    // 1.0 of this module.
    qmlRegisterRevision<QQuickWindow, 1>(moduleUri, 1, 0);
    qmlRegisterType<SystemDialogWindow>(moduleUri, 1, 0, "SystemDialogWindow");
    // PeekFilter also works as an attached type: its qmlAttachedProperties supplies a
    // PeekFilterAttached for a window.
    qmlRegisterType<PeekFilter>(moduleUri, 1, 0, "PeekFilter");
    qmlRegisterType<StackItem>(moduleUri, 1, 0, "StackItem");
    qmlRegisterType<ItemStateUpdateBatcher>(moduleUri, 1, 0, "ItemStateUpdateBatcher");
    qmlRegisterType<GradientSource>(moduleUri, 1, 0, "GradientSource");
    qmlRegisterType<DeclarativeLayerWindow>(moduleUri, 1, 0, "DeclarativeLayerWindow");
    qmlRegisterType<MouseHandler>(moduleUri, 1, 0, "MouseHandler");
    qmlRegisterType<TouchHandler>(moduleUri, 1, 0, "TouchHandler");
    // QML can refer to this type by name but cannot create an instance.
    qmlRegisterUncreatableType<ShutdownMode>(moduleUri, 1, 0, "ShutdownMode", QString());
}

void KestraneGlimmarkPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    Translator::installCatalogues(engine, QStringLiteral("kestrane-components-glimmark"),
                                  QStringLiteral("/usr/share/translations"));
}
