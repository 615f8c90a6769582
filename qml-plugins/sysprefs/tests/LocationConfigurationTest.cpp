/*
 * Checks the agreement texts, the test for the positioning daemon and the stored proxy switch of
 * LocationConfiguration. The fixture's tests place files at the real system paths inside an
 * overlay, while the proxy test needs dconf alone and uses no fixture.
 */
#include "LocationConfiguration.h"
#include "Core/tests/MessageLog.h"
#include "SysPrefsFixtures.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::dconf;

// The agreements and the positioning daemon are met at their fixed paths inside a mount namespace;
// the proxy setting lives in the test process's private dconf.
class LocationConfigurationTest : public SysPrefsTests::SystemPathsTest {
protected:
    void SetUp() override
    {
        // Without the overlay the removals below would hit the real system directories, so a
        // failed one ends the setup here.
        if (!overlay({"/usr/share", "/usr/bin"}))
            return;
        std::filesystem::remove_all("/usr/share/vinta-settings/agreements");
        std::filesystem::remove("/usr/bin/locationd");
        // Makes ru_RU the wanted language, so that an en_US file can serve as a fallback.
        QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    static constexpr const char *Folder = "/usr/share/vinta-settings/agreements/gps_and_location/";

    LocationConfiguration location{nullptr};
};

TEST_F(LocationConfigurationTest, FallsBackToTheEnglishAgreementWithOneWarning)
{
    // The explicit length carries the text past the zero byte: 15 characters, the zero and 3 more
    // make 19. The agreement is expected to end at the zero.
    writeSystemFile(std::string(Folder) + "disclaimer-en_US.html", std::string("<p>Assisted</p>\0tail", 19));
    writeSystemFile(std::string(Folder) + "disclaimerLBS-ru_RU.html", "<p>Службы</p>");
    MessageLog log;
    EXPECT_EQ(location.agnssAgreementText(), QStringLiteral("<p>Assisted</p>"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("No agreement found for")).size(), 1);
    EXPECT_EQ(location.lbsAgreementText(), QStringLiteral("<p>Службы</p>"));
    // The Russian file exists for this text, so the count stays at the one warning from the first.
    EXPECT_EQ(log.lines().filter(QStringLiteral("No agreement found for")).size(), 1);
}

TEST_F(LocationConfigurationTest, WithoutAnyAgreementShowsTheTextId)
{
    EXPECT_EQ(location.agnssAgreementText(), QStringLiteral("settings_location-la-no_agreement_text_found"));
    EXPECT_EQ(location.lbsAgreementText(), QStringLiteral("settings_location-la-no_agreement_text_found"));
}

TEST_F(LocationConfigurationTest, AgnssIsAvailableWithThePositioningDaemonOnly)
{
    EXPECT_FALSE(location.agnssAvailable());
    // An empty file is enough, and the same object notices it, so the answer is not kept from the
    // first call.
    writeSystemFile("/usr/bin/locationd", "");
    EXPECT_TRUE(location.agnssAvailable());
}

TEST(LocationConfigurationProxy, StoresOnlyItsOwnEntryOfTheMap)
{
    dconf().dconf({"reset", LocationConfiguration::AgnssKey});
    LocationConfiguration location(nullptr);
    EXPECT_FALSE(location.restoreAgnssProxyEnabled());
    location.saveAgnssProxyEnabled(true);
    EXPECT_TRUE(location.restoreAgnssProxyEnabled());

    dconf().dconf(
        {"write", LocationConfiguration::AgnssKey, "{'agnss/enabled': <true>, 'agnss/server': <'supl.example'>}"});
    location.saveAgnssProxyEnabled(false);
    // Saving writes a map with the switch alone; the server entry stored before is not carried
    // over.
    EXPECT_EQ(dconf().dconf({"read", LocationConfiguration::AgnssKey}), "{'agnss/enabled': <false>}\n");
    EXPECT_FALSE(location.restoreAgnssProxyEnabled());

    // A value of another type reads as switched off.
    dconf().dconf({"write", LocationConfiguration::AgnssKey, "'not a map'"});
    EXPECT_FALSE(location.restoreAgnssProxyEnabled());
}

} // namespace
