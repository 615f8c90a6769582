#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtCore/private/qcoreapplication_p.h>

#include <memory>

namespace {

int installedTranslators()
{
    return static_cast<QCoreApplicationPrivate *>(QObjectPrivate::get(QCoreApplication::instance()))
        ->translators.size();
}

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

} // namespace
