/*
 * Checks in which language the text ids of two settings modules come out as the default locale
 * changes. SetUp() lays an overlay over /usr/share, copies both modules' catalogues there and
 * selects German, all before a test makes its engine. The tests then look ids up through a QML
 * page, send events to the engine, and compare the module that follows the language with the one
 * that does not.
 */
#include "SysPrefsFixtures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlProperty>
#include <gtest/gtest.h>

namespace {

// Pages of both settings modules in one engine, with each module's catalogues in the system's
// translations folder.
const QByteArray PageDocument = R"(import QtQml 2.2
import com.vinta.settings 1.0
import com.vinta.settings.system 1.0
QtObject {
    property QtObject sections: SectionLoader {}
    function text(id) { return qsTrId(id) }
})";

class SysPrefsTranslationsTest : public SysPrefsTests::SystemPathsTest {
protected:
    void SetUp() override
    {
        // The test is already marked as skipped, so its body will not run; going on would write to
        // the machine's real folder.
        if (!overlay({"/usr/share"}))
            return;
        std::filesystem::create_directories("/usr/share/translations");
        for (const char *catalogue : {"settings-system-de.qm", "settings-system-fr.qm", "settings-system_eng_en.qm"})
            install(SYSPREFS_TEST_TRANSLATIONS, catalogue);
        for (const char *catalogue : {"settings-de.qm", "settings-fr.qm", "settings_eng_en.qm"})
            install(VINTASETTINGS_TEST_TRANSLATIONS, catalogue);
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    static void install(const char *folder, const char *catalogue)
    {
        // The overlay still shows what the machine has installed, and without overwrite_existing a
        // catalogue of the same name would make the copy throw.
        std::filesystem::copy_file(std::string(folder) + "/" + catalogue,
                                   std::string("/usr/share/translations/") + catalogue,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static QString text(QObject *page, const char *id)
    {
        QVariant translated;
        // A QML function without declared types takes and returns QVariant, so both sides have to
        // be wrapped for the call to be found.
        QMetaObject::invokeMethod(page, "text", Q_RETURN_ARG(QVariant, translated), Q_ARG(QVariant, QString(id)));
        return translated.toString();
    }
};

TEST_F(SysPrefsTranslationsTest, FollowsTheLanguageWhileTheSettingsModuleKeepsItsOwn)
{
    auto engine = SysPrefsTests::qmlEngine();
    std::unique_ptr<QObject> page = SysPrefsTests::createQml(*engine, PageDocument);
    ASSERT_TRUE(page);
    EXPECT_EQ(text(page.get(), "settings_system-la-packages"), "Pakete");
    // This id comes out in English under German and French alike, not as the bare id.
    EXPECT_EQ(text(page.get(), "settings_system-la-licenses"), "Licenses");
    EXPECT_EQ(text(page.get(), "settings-la-network"), "Netzwerk");

    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    // Neither the new default locale nor an unrelated event changes the texts; the engine has to
    // receive LanguageChange.
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(engine.get(), &other);
    EXPECT_EQ(text(page.get(), "settings_system-la-packages"), "Pakete");
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(engine.get(), &languageChange);
    EXPECT_EQ(text(page.get(), "settings_system-la-packages"), "Paquets");
    EXPECT_EQ(text(page.get(), "settings_system-la-licenses"), "Licenses");
    // Still German after the same event, since the other module does not follow it.
    EXPECT_EQ(text(page.get(), "settings-la-network"), "Netzwerk");

    page.reset();
    engine.reset();
    // The module's translators are gone with the engine, so the lookup gives back the id.
    EXPECT_EQ(qtTrId("settings_system-la-packages"), "settings_system-la-packages");
}

TEST_F(SysPrefsTranslationsTest, WithoutCataloguesTheTypesWorkAndShowTextIds)
{
    // Only the overlay loses the folder. The engine is made afterwards, so it finds no catalogue
    // to load.
    std::filesystem::remove_all("/usr/share/translations");
    auto engine = SysPrefsTests::qmlEngine();
    std::unique_ptr<QObject> page = SysPrefsTests::createQml(*engine, PageDocument);
    ASSERT_TRUE(page);
    EXPECT_EQ(text(page.get(), "settings_system-la-packages"), "settings_system-la-packages");
}

} // namespace
