/*
 * Loads the services module through the QML engine, as the home screen would, and checks what an
 * import offers. It creates the instantiable types, reads an enum value, and compares singletons
 * within one engine and between two. The settings service, oFono and the sandbox daemon have to be
 * running before the first engine creates an object.
 */
#include "HomescreenServicesFixtures.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>

namespace {

class ModuleTest : public HomescreenTests::SandboxDaemonTest {
protected:
    void SetUp() override
    {
        // Comes ahead of any QML object, because dconf's client and the modem manager keep the
        // first connection they make.
        HomescreenTests::Device::get(sessionAddress(), systemAddress());
        startDaemon();
    }

    // Returns null when the QML does not compile or cannot be created, with the reason in errors
    // if the caller passed a string. The object has no parent, so the returned pointer owns it,
    // and it outlives the local component.
    static std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml, QString *errors = nullptr)
    {
        QQmlComponent component(&engine);
        component.setData("import com.vinta.glimmark 0.1\n" + qml, QUrl(QStringLiteral("file:///test.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (errors)
            *errors = component.errorString();
        return object;
    }
};

TEST_F(ModuleTest, ImportCreatesEveryTypeAndOneSingletonEachPerEngineWithoutCatalogues)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(GLIMMARK_SERVICES_QML_DIR));
    QString errors;
    auto object = create(engine, R"(import QtQml 2.0
QtObject {
    property var files: FileUtils {}
    property var latch: Latch {}
    property var launcher: LaunchManager {}
    property var shortcuts: Shortcuts {}
    property var shutter: ShutterKeyHandler {}
    property var agent: VoicecallAgent {}
    property var cache: WindowCache {}
    property int camera: WindowType.Camera
    property var singletons: [AppControl, VintaSystemInfo, HiddenApps]
})",
                         &errors);
    ASSERT_NE(object, nullptr) << errors.toStdString();
    // A property that holds something other than an object converts to a null pointer, so this
    // also catches a wrong kind of value.
    for (const char *type : {"files", "latch", "launcher", "shortcuts", "shutter", "agent", "cache"})
        EXPECT_NE(object->property(type).value<QObject *>(), nullptr) << type;
    // Camera is 4 in WindowType's enum, read here through the type's name and without an instance.
    EXPECT_EQ(object->property("camera").toInt(), 4);

    auto again = create(engine, "import QtQml 2.0\nQtObject { property var singletons: [AppControl, "
                                "VintaSystemInfo, HiddenApps] }");
    ASSERT_NE(again, nullptr);
    const QVariantList first = object->property("singletons").toList();
    const QVariantList second = again->property("singletons").toList();
    ASSERT_EQ(first.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(first.at(i).value<QObject *>(), nullptr);
        // Both objects come from the same engine, so they must share the very same instances.
        EXPECT_EQ(first.at(i).value<QObject *>(), second.at(i).value<QObject *>());
    }

    QQmlEngine other;
    other.addImportPath(QStringLiteral(GLIMMARK_SERVICES_QML_DIR));
    auto elsewhere = create(other, "import QtQml 2.0\nQtObject { property var info: VintaSystemInfo }");
    ASSERT_NE(elsewhere, nullptr);
    // Index 1 is VintaSystemInfo in the list above. A second engine has to build its own.
    EXPECT_NE(elsewhere->property("info").value<QObject *>(), first.at(1).value<QObject *>());

    // The type is there for its enum alone, so creating one fails with the registered reason,
    // "Namespace".
    EXPECT_EQ(create(engine, "WindowType {}", &errors), nullptr);
    EXPECT_TRUE(errors.trimmed().endsWith(QStringLiteral("Namespace"))) << errors.toStdString();
}

} // namespace
