/*
 * Checks which strings count as application ids, how user ids cross between signed and unsigned
 * form, and which file paths Configuration builds from them. The path tests rely on the id rule: a
 * string that is no application id must end in an exception, not in a path. Looking up a home
 * directory needs a password database, so that part runs in a child process with files written by
 * the test.
 */
#include "core/ApplicationId.h"
#include "core/Configuration.h"
#include "core/UserId.h"
#include "support/NssWrapperChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Setguard::Core;
using TestSupport::NssWrapperChild;

namespace {

// The initialiser registers the function under a name before main runs; the bool exists just to
// make that happen. The answer is the path, a newline, then the text of the exception for the
// unknown user, so a lookup that wrongly succeeded would leave the second line empty.
[[maybe_unused]] const bool kHomes = NssWrapperChild::define("setguard user settings paths", [] {
    Configuration configuration;
    std::string answer = configuration.userSettingsPath("someone", "org.example.app").string() + "\n";
    try {
        configuration.userSettingsPath("nobody-here", "org.example.app");
    } catch (const std::runtime_error &e) {
        answer += e.what();
    }
    return answer;
});

} // namespace

// The whole string has to match, so a trailing newline or a space is enough to refuse it. At least
// one dot is needed, and a part after a dot may start with a capital ("a.B") but not with a digit
// ("org.9app").
TEST(ApplicationId, OnlyAWholeApplicationIdIsAccepted)
{
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"org.example.app", true},
        {"org.test.my-app", true},
        {"ru.zyl.App_2", true},
        {"a.B", true},
        {"..a", true},
        {"org.app\n", false},
        {"../../tmp/x", false},
        {"org/app.x", false},
        {"Org.app", false},
        {"org.9app", false},
        {"org.", false},
        {".app", false},
        {"app", false},
        {"..", false},
        {"", false},
        {"org.app x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isApplicationId(c.text), c.accepted) << '"' << c.text << '"';
}

TEST(UserId, MinusOneFromTheBusMeansAllUsersAndIdsPrintSigned)
{
    EXPECT_EQ(userIdFromBus(-1), AllUsers);
    EXPECT_EQ(userIdFromBus(100000), 100000u);
    // 2147483648 is 2^31, one more than the largest signed 32-bit number, so it wraps to the
    // smallest one.
    EXPECT_EQ(signedText(2147483648u), "-2147483648");
    EXPECT_EQ(signedText(AllUsers), "-1");
    EXPECT_EQ(signedText(0), "0");
}

TEST(Configuration, PlacesEveryFileBelowItsFixedRoots)
{
    const Configuration configuration;
    EXPECT_EQ(configuration.applicationsFilePath(), "/var/lib/setguard/config.txt");
    EXPECT_EQ(configuration.schemaPath("org.example.app"), "/usr/share/org.example.app/setguard/configuration.xml");
    EXPECT_EQ(configuration.settingsPath("org.example.app"), "/var/lib/setguard/org.example.app/settings.json");
}

TEST(Configuration, RefusesToBuildAPathFromWhatIsNoApplicationId)
{
    const Configuration configuration;
    for (const std::string id : {"../../tmp/x", "org.app\n", ".."}) {
        EXPECT_THROW(configuration.schemaPath(id), std::invalid_argument) << id;
        EXPECT_THROW(configuration.settingsPath(id), std::invalid_argument) << id;
        // std::invalid_argument shows that the id was the reason: an unknown user gives a
        // std::runtime_error, which would not satisfy this check.
        EXPECT_THROW(configuration.userSettingsPath("root", id), std::invalid_argument) << id;
    }
}

TEST(Configuration, FindsAUsersHomeInThePasswordDatabase)
{
    TestSupport::TempDir dir;
    // The sixth field, /home/someone, is the home directory that the expected path starts with.
    // "nobody-here" is deliberately absent.
    const auto passwd = dir.write("passwd", "someone:x:100000:100000::/home/someone:/bin/sh\n");
    const auto group = dir.write("group", "someone:x:100000:\n");

    // The name must equal the one given to define above, as it selects the function that the child
    // runs.
    EXPECT_EQ(NssWrapperChild::run("setguard user settings paths", passwd, group),
              "/home/someone/.config/setguard/org.example.app/settings.json\n"
              "Failed to find record for user 'nobody-here'");
}
