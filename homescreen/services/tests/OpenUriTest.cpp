/*
 * Follows a web address from LaunchManager to the application registered for its scheme. The
 * runtime manager runs for real on a prepared root, and the started application leaves a record of
 * its arguments, which the test polls for.
 */
#include "LaunchManager.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"

#include <gtest/gtest.h>

namespace {

// The real runtime manager takes the intent and hands the URI to the scheme's handler.
class LaunchManagerOpenUriTest : public LaunchwrightTest {};

TEST_F(LaunchManagerOpenUriTest, AUriReachesItsHandlerThroughTheOpenUriIntent)
{
    // The MimeType line makes this application the handler for https addresses.
    app("org.example.browser", {}, "MimeType=x-scheme-handler/https;\n");
    root.write("usr/share/launchwright/intents/OpenURI.intent", R"({"hints": {"mimeContent": ["uri"]}})");
    ASSERT_TRUE(startLaunchwright()) << log();

    LaunchManager manager;
    // The text has no blank, so it is taken for a URI and not for a remote action.
    manager.invokeRemoteAction(QStringLiteral("https://example.org/x"));
    std::string recorded;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        for (const auto &entry : std::filesystem::directory_iterator(records)) {
            if (entry.path().extension() == ".rec")
                recorded = readFile(entry.path());
        }
        // The closing line break makes the whole argument match, not just the start of a longer
        // address. The last record read is kept for the failure message.
        return recorded.find("arg:https://example.org/x\n") != std::string::npos;
    })) << recorded
        << log();
}

} // namespace
