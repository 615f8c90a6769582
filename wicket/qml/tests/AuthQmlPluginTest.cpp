/*
 * Checks the QML module from the outside, by loading small QML documents that import it. One test
 * follows the singletons and translations through the life of two engines; the other creates the
 * registered types and reads the dialog's enum values.
 */
#include "tests/DialogWorld.h"

#include "support/qt/SpinUntil.h"

#include <QPointer>
#include <QQmlProperty>
#include <gtest/gtest.h>

namespace {

using DialogTest::DialogFixture;

class Module : public DialogFixture {
protected:
    // User 1000 has the option switched on, which lastLoginShown reads further down.
    std::string initialConfig() const override
    {
        return R"({"userOptions": {"1000": {"worker/show-last-login": true}}})";
    }

    // Gives null if the property is missing or holds no object.
    static QObject *member(QObject *object, const char *name)
    {
        return QQmlProperty::read(object, QString::fromLatin1(name)).value<QObject *>();
    }
};

const QByteArray Singletons = "import QtQml 2.2\nimport ru.zyl.wicketclient 1.0\n"
                              "QtObject {\n"
                              "  property QtObject settings: AuthSettingsClient\n"
                              "  property QtObject devlock: AuthDevlockClient\n"
                              "  function lastLoginShown() { return AuthSettingsClient.showLastLogin(1000) }\n"
                              "}";

TEST_F(Module, EnginesShareTheSettingsClientAndOwnTheirDeviceLockClientAndTranslators)
{
    // Set before an engine imports the module, because initializeEngine installs the catalogues at
    // that point.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    auto first = newEngine();
    auto second = newEngine();
    auto a = create(*first, Singletons);
    auto b = create(*second, Singletons);
    ASSERT_TRUE(a && b);
    QObject *settings = member(a.get(), "settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(member(b.get(), "settings"), settings);
    // A QPointer turns null when its object is deleted, which shows below that the first engine
    // took its client with it.
    QPointer<QObject> firstDevlock = member(a.get(), "devlock");
    ASSERT_TRUE(firstDevlock);
    EXPECT_NE(member(b.get(), "devlock"), firstDevlock.data());
    EXPECT_EQ(qtTrId("cancel-button"), "Abbrechen");

    // The object goes before its engine; the second engine must then still have its translations
    // and the shared settings client.
    a.reset();
    first.reset();
    EXPECT_TRUE(firstDevlock.isNull());
    EXPECT_EQ(qtTrId("cancel-button"), "Abbrechen");
    QVariant shown;
    ASSERT_TRUE(QMetaObject::invokeMethod(b.get(), "lastLoginShown", Q_RETURN_ARG(QVariant, shown)));
    EXPECT_TRUE(shown.toBool());
    EXPECT_EQ(calls("GetUserOption").size(), 1u);

    b.reset();
    second.reset();
    // With both engines gone no catalogue is left, and qtTrId returns the id itself.
    EXPECT_EQ(qtTrId("cancel-button"), "cancel-button");
}

TEST_F(Module, RegistersTheCreatableTypesAndTheDialogStates)
{
    for (const char *type : {"WicketClient", "AuthUiClient", "AuthUiPart", "AuthSettings"}) {
        auto object = create(*engine, QByteArray("import ru.zyl.wicketclient 1.0\n") + type + " {}");
        EXPECT_TRUE(object) << type;
    }
    // Enum values are read through the type name, without creating a dialog.
    auto states = create(*engine, "import QtQml 2.2\nimport ru.zyl.wicketclient 1.0\nQtObject {\n"
                                  "  property int unavailable: AuthUiClient.AuthServiceUnavailable\n"
                                  "  property int incognito: AuthUiClient.Incognito }");
    ASSERT_TRUE(states);
    EXPECT_EQ(QQmlProperty::read(states.get(), "unavailable").toInt(), 1);
    EXPECT_EQ(QQmlProperty::read(states.get(), "incognito").toInt(), 9);
}

} // namespace
