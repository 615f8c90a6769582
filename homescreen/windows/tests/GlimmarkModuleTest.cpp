/*
 * Loads small QML documents against the built module and checks that its types register, attach
 * and clean up as they should. create() puts the module's import in front of each snippet and
 * returns the object or null, with the component's errors on request. Translators are counted
 * around an engine's lifetime, and warnings are read from a message log.
 */
#include "Core/tests/MessageLog.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtCore/private/qcoreapplication_p.h>

#include <memory>

namespace {

// Qt has no public call for the number of installed translators, so this reads the application's
// private data and depends on Qt's private headers.
int installedTranslators()
{
    return static_cast<QCoreApplicationPrivate *>(QObjectPrivate::get(QCoreApplication::instance()))
        ->translators.size();
}

// The caller owns the object and must destroy it before the engine. errors is overwritten on
// success too, so one string can serve several calls.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml, QString *errors = nullptr)
{
    QQmlComponent component(&engine);
    component.setData("import Kestrane.Glimmark 1.0\n" + qml, QUrl("file:///test.qml"));
    std::unique_ptr<QObject> object(component.create());
    if (errors)
        *errors = component.errorString();
    return object;
}

TEST(GlimmarkModuleTest, TypesLoadWithoutCataloguesAndTheEngineTakesItsTranslatorsAlong)
{
    // Taken before the engine exists: the count has to rise by two once the module is loaded and
    // return to this number when the inner scope destroys the engine.
    const int before = installedTranslators();
    {
        QQmlEngine engine;
        engine.addImportPath(GLIMMARK_TEST_QML_DIR);
        QString errors;
        auto object =
            create(engine, "import QtQuick 2.0\nStackItem { property int reboot: ShutdownMode.Reboot }", &errors);
        ASSERT_NE(object, nullptr) << errors.toStdString();
        EXPECT_EQ(object->property("reboot").toInt(), 1);
        EXPECT_EQ(installedTranslators(), before + 2);

        EXPECT_EQ(create(engine, "ShutdownMode {}", &errors), nullptr);
        // Qt's words for a refusal that gives no reason of its own.
        EXPECT_TRUE(errors.trimmed().endsWith("Element is not creatable.")) << errors.toStdString();
    }
    EXPECT_EQ(installedTranslators(), before);
}

TEST(GlimmarkModuleTest, PeekFilterTakesItsWindowsSettingsAndAttachesOnlyToWindows)
{
    QQmlEngine engine;
    engine.addImportPath(GLIMMARK_TEST_QML_DIR);
    QString errors;
    // The attached settings come before the filter, so the window's attached object is older than
    // the filter and may go first when the window is torn down.
    auto window = create(engine,
                         "import QtQuick 2.0\nimport QtQuick.Window 2.0\n"
                         "Window { PeekFilter.threshold: 90; PeekFilter.pressDelay: 100\n"
                         "  property alias filter: filter\n"
                         "  PeekFilter { id: filter; leftEnabled: true; boundaryWidth: 30 } }",
                         &errors);
    ASSERT_NE(window, nullptr) << errors.toStdString();
    QObject *filter = window->property("filter").value<QObject *>();
    ASSERT_NE(filter, nullptr);
    // Threshold was set only on the window, so reading 90 here shows the filter taking it from
    // there, while boundaryWidth is the filter's own 30.
    EXPECT_FLOAT_EQ(filter->property("threshold").toFloat(), 90);
    EXPECT_FLOAT_EQ(filter->property("boundaryWidth").toFloat(), 30);
    EXPECT_TRUE(filter->property("leftEnabled").toBool());
    // Destroys the window, its attached object and the filter while the engine is still alive; the
    // test passes this step by getting through it.
    window.reset();

    MessageLog log;
    // An Item is no window, so using the attached property here has to produce the warning. The
    // import path set on the engine above still applies.
    auto item = create(engine, "import QtQuick 2.0\nItem { property real limit: PeekFilter.threshold }");
    EXPECT_TRUE(log.contains("PeekFilter can only be attached to a Window.")) << log.lines().join('\n').toStdString();
}

} // namespace
