/*
 * Checks the QML module as an application meets it, by creating its types from QML text, and
 * AppTranslator on its own. ModuleTest lays an overlay over /usr/share, fills it with entries and
 * catalogues, sets a German default locale and then lets each test create its engines and objects.
 * Translators and the default locale belong to the whole process, so the results depend on what is
 * installed at that moment and TearDown restores the locale.
 */
#include "AppTranslator.h"
#include "SettingsSession.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <filesystem>
#include <gtest/gtest.h>
#include <support/OverlayMounts.h>
#include <unistd.h>

namespace {

using SettingsTests::MessageLog;
using SettingsTests::SettingsSession;

// With no translator that knows the id, qtTrId returns the id itself. The tests use this to see
// that translators are gone.
QString translated(const char *id)
{
    return qtTrId(id);
}

class AppTranslatorTest : public testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(AppTranslatorTest, IsInstalledForItsLifetimeAndReloadsOnLanguageChange)
{
    QObject engine;
    auto *engineering = new AppTranslator(&engine);
    // Qt asks the translator installed last first, so the localized one must be created after the
    // engineering one, which then serves as the fallback.
    auto *localized = new AppTranslator(&engine);
    engineering->load(QStringLiteral("settings_eng_en"), SettingsTests::translationFixtures());
    localized->load(QLocale(QStringLiteral("de_DE")), QStringLiteral("settings"), QStringLiteral("-"),
                    SettingsTests::translationFixtures());
    engine.installEventFilter(localized);
    EXPECT_EQ(translated("settings-la-network"), "Netzwerk");
    // The German catalogue has no text for this id, so the English one answers.
    EXPECT_EQ(translated("settings-la-about"), "About");

    // Changing the default locale alone reloads nothing, and neither does an unrelated event. Only
    // LanguageChange, seen through the event filter on the engine object, loads the French text.
    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(&engine, &other);
    EXPECT_EQ(translated("settings-la-network"), "Netzwerk");
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&engine, &languageChange);
    EXPECT_EQ(translated("settings-la-network"), "Réseau");

    // Deleting a translator uninstalls it: first the English fallback shows, and after the second
    // deletion the bare id.
    delete localized;
    EXPECT_EQ(translated("settings-la-network"), "Network");
    delete engineering;
    EXPECT_EQ(translated("settings-la-network"), "settings-la-network");
}

// The module reads the system's folders: they are met in a mount namespace of the test's own.
class ModuleTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SettingsSession::get(); }

    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so without root nothing below touches the
        // system's folders.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace over /usr/share";
        // The result is empty on success and otherwise holds the reason for the refusal.
        const std::string refused = mounts.overlay({"/usr/share"});
        if (!refused.empty())
            GTEST_SKIP() << "the machine refused a mount namespace with overlays: " << refused;
        // Everything from here on writes below /usr/share, so the overlay must already be in
        // place, or the files would land in the machine's own folder.
        std::filesystem::create_directories("/usr/share/vinta-settings/entries");
        std::filesystem::create_directories("/usr/share/translations");
        for (const char *catalogue : {"settings-de.qm", "settings_eng_en.qm"})
            std::filesystem::copy_file(SettingsTests::translationFixtures().toStdString() + "/" + catalogue,
                                       std::string("/usr/share/translations/") + catalogue,
                                       std::filesystem::copy_options::overwrite_existing);
        write("/usr/share/vinta-settings/entries/network.json", R"({"entries": [
          {"path": "system_settings/network", "translation_id": "settings-la-network", "order": 20},
          {"path": "system_settings/display", "translation_id": "settings-la-display", "order": 10},
          {"path": "system_settings/about", "translation_id": "settings-la-about"}]})");
        // Set before a test creates its engine, because the translations are chosen by the default
        // locale.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    }

    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    static void write(const std::string &path, const std::string &content)
    {
        FILE *file = std::fopen(path.c_str(), "w");
        // A failed assertion leaves only this function; the calling test goes on.
        ASSERT_NE(file, nullptr) << path;
        std::fputs(content.c_str(), file);
        std::fclose(file);
    }

    static std::unique_ptr<QQmlEngine> engine()
    {
        auto made = std::make_unique<QQmlEngine>();
        made->addImportPath(SettingsTests::qmlModules());
        return made;
    }

    // The caller owns the result and must destroy it before the engine. A component that fails to
    // build gives null and a recorded failure with the QML error text, so callers assert on the
    // pointer before they use it.
    static QObject *create(QQmlEngine &engine, const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        QObject *object = component.create();
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }

    TestSupport::OverlayMounts mounts;
};

TEST_F(ModuleTest, ListsTheSystemEntriesWithTranslatedTitles)
{
    auto qml = engine();
    std::unique_ptr<QObject> model(
        create(*qml, "import com.vinta.settings 1.0\nSettingsModel { path: [\"system_settings\"]; depth: 1 }"));
    ASSERT_TRUE(model);
    EXPECT_EQ(QQmlProperty::read(model.get(), "count").toInt(), 3);
    QStringList titles;
    // The C++ type is not used here: the model is reached by name, as QML would reach it.
    for (int row = 0; row < 3; ++row) {
        QObject *item = nullptr;
        QMetaObject::invokeMethod(model.get(), "objectAt", Q_RETURN_ARG(QObject *, item), Q_ARG(int, row));
        ASSERT_NE(item, nullptr);
        titles.append(item->property("title").toString());
    }
    // Sorted by order, display with 10 comes before network with 20, and about without an order is
    // last. Its title is English because the German catalogue lacks it.
    EXPECT_EQ(titles, (QStringList{"Anzeige", "Netzwerk", "About"}));

    std::unique_ptr<QObject> favorites(
        create(*qml, "import com.vinta.settings 1.0\nFavoritesModel { filter: [\"grid_favorites\"] }"));
    EXPECT_TRUE(favorites);
}

// A page calls the invokable `data` for an entry outside a delegate; the entry belongs to the tree and
// must survive the script dropping it.
TEST_F(ModuleTest, EntriesReadByScriptSurviveGarbageCollection)
{
    auto qml = engine();
    std::unique_ptr<QObject> model(create(*qml, "import com.vinta.settings 1.0\n"
                                                "SettingsModel {\n"
                                                "    path: [\"system_settings\"]; depth: 1\n"
                                                "    function readAndDrop() {\n"
                                                "        var item = data(index(0, 0), 257)\n"
                                                "        var title = item.title\n"
                                                "        item = null\n"
                                                "        gc()\n"
                                                "        return title\n"
                                                "    }\n"
                                                "}"));
    ASSERT_TRUE(model);
    auto *rows = qobject_cast<QAbstractItemModel *>(model.get());
    ASSERT_TRUE(rows && rows->rowCount() > 0);
    // A QPointer turns null when its object is deleted, so it can be checked after the collection.
    const QPointer<QObject> entry = rows->data(rows->index(0, 0), Qt::UserRole + 1).value<QObject *>();
    ASSERT_TRUE(entry);
    QVariant title;
    ASSERT_TRUE(QMetaObject::invokeMethod(model.get(), "readAndDrop", Q_RETURN_ARG(QVariant, title)));
    EXPECT_EQ(title.toString(), "Anzeige");
    qml->collectGarbage();
    // Objects the script engine owns are deleted through a deferred event. No event loop runs
    // here, so such events are delivered by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(entry) << "the script's garbage collection deleted an entry of the tree";
}

TEST_F(ModuleTest, EachEngineInstallsAndRemovesItsOwnTranslators)
{
    auto first = engine();
    auto second = engine();
    std::unique_ptr<QObject> a(create(*first, "import com.vinta.settings 1.0\nSettingsModel {}"));
    std::unique_ptr<QObject> b(create(*second, "import com.vinta.settings 1.0\nSettingsModel {}"));
    EXPECT_EQ(translated("settings-la-display"), "Anzeige");
    // The object goes before its engine. The second engine's translators must still answer once
    // the first engine has taken its own away.
    a.reset();
    first.reset();
    EXPECT_EQ(translated("settings-la-display"), "Anzeige");
    b.reset();
    second.reset();
    // With both engines gone, no translator is left and the id comes back.
    EXPECT_EQ(translated("settings-la-display"), "settings-la-display");
}

TEST_F(ModuleTest, PublishesTheControlErrorsAndTheApplicationsFilter)
{
    auto qml = engine();
    std::unique_ptr<QObject> object(create(*qml, "import com.vinta.settings 1.0\nUserApplicationsFilterModel {\n"
                                                 "  property int unknown: SettingsControlError.UnknownError\n"
                                                 "  property int sim: SettingsControlError.NoSimActive }"));
    ASSERT_TRUE(object);
    // These numbers are part of what QML pages see, so changing an enum value breaks this test on
    // purpose.
    EXPECT_EQ(QQmlProperty::read(object.get(), "unknown").toInt(), 1000);
    EXPECT_EQ(QQmlProperty::read(object.get(), "sim").toInt(), 8);
    EXPECT_EQ(QQmlProperty::read(object.get(), "filter").toInt(), -1);
    EXPECT_EQ(QQmlProperty::read(object.get(), "count").toInt(), 0);

    // Built without create(), which would record a failure for the null object that is expected
    // here: the type offers its enum values but cannot be instantiated.
    QQmlComponent refused(qml.get());
    refused.setData("import com.vinta.settings 1.0\nSettingsControlError {}", QUrl());
    std::unique_ptr<QObject> error(refused.create());
    EXPECT_FALSE(error);
    EXPECT_TRUE(refused.isError());
}

TEST_F(ModuleTest, DocumentsOfOneEngineShareTheApplicationsModel)
{
    write("/usr/share/vinta-settings/entries/applications.json", R"({"entries": [{"path": "applications"}]})");
    std::filesystem::create_directories("/usr/share/applications");
    write("/usr/share/applications/notes.desktop",
          "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/notes\n");
    // A file without a desktop entry group, which must not become an application.
    write("/usr/share/applications/broken.desktop", "no desktop entry\n");

    // The desktop files are written first, so that they are there when the engine creates the
    // shared model.
    auto qml = engine();
    const QByteArray document = "import QtQml 2.2\nimport com.vinta.settings 1.0\n"
                                "QtObject { property QtObject shared: ApplicationsModel }";
    std::unique_ptr<QObject> first(create(*qml, document));
    std::unique_ptr<QObject> second(create(*qml, document));
    ASSERT_TRUE(first && second);
    auto *shared = first->property("shared").value<QObject *>();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(second->property("shared").value<QObject *>(), shared);
    // The engine is the parent, so the shared model outlives any single document.
    EXPECT_EQ(shared->parent(), qml.get());
    QObject *notes = nullptr;
    QMetaObject::invokeMethod(shared, "objectForPath", Q_RETURN_ARG(QObject *, notes),
                              Q_ARG(QString, QStringLiteral("/usr/share/applications/notes.desktop")));
    EXPECT_NE(notes, nullptr);
    QObject *broken = nullptr;
    QMetaObject::invokeMethod(shared, "objectForPath", Q_RETURN_ARG(QObject *, broken),
                              Q_ARG(QString, QStringLiteral("/usr/share/applications/broken.desktop")));
    EXPECT_EQ(broken, nullptr);

    // The creatable type gives a separate object for each use, but it lists the same applications
    // as the shared one.
    std::unique_ptr<QObject> own(create(*qml, "import com.vinta.settings 1.0\nApplicationSettingsModel {}"));
    ASSERT_TRUE(own);
    EXPECT_NE(own.get(), shared);
    EXPECT_EQ(QQmlProperty::read(own.get(), "count"), QQmlProperty::read(shared, "count"));
}

} // namespace
