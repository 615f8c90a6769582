// The program as a session runs it: the runtime manager owns "org.freedesktop.Notifications" and hands
// the notifications on to the platform's server.
#include "support/Process.h"
#include "support/launchwright/LaunchwrightFixture.h"
#include "support/qt/SpinUntil.h"

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

namespace {

class ProgramThroughRuntimeManager : public LaunchwrightTest {};

TEST_F(ProgramThroughRuntimeManager, ASubstitutedSystemReachesTheServerAsAUserMayNotRemoveIt)
{
    // Takes its own name and not the standard one, which belongs to the runtime manager; a Notify
    // recorded here has therefore come through the manager.
    TestSupport::StandIn server("notifications-standin", sessionAddress(), "ru.talvoros.Notifications");
    ASSERT_TRUE(startLaunchwright()) << log();
    // Only OsTainted is true, which is why exactly one notification is expected at the end.
    TestSupport::StandIn substitutor("signals-standin", systemAddress(), "ru.talvoros.substitutor",
                                     R"({"name": "ru.talvoros.substitutor",
            "objects": [{"path": "/ru/talvoros/substitutor1", "interface": "ru.talvoros.substitutor1",
                         "properties": {"OsTainted": true, "CurrentContainerInvalid": false}}]})");

    TestSupport::Process program({SYSHERALD_BUILD_DIR "/sysherald/ru.talvoros.sysherald"});
    std::vector<boost::json::object> notifies;
    ASSERT_TRUE(spinUntil([&] {
        // Each poll reads the server's records from the beginning, so without the clear a repeated
        // poll could count the same call twice.
        notifies.clear();
        for (auto &record : server.records()) {
            if (record.at("member") == "Notify")
                notifies.push_back(record);
        }
        return !notifies.empty();
    })) << log();
    const auto &hints = notifies[0].at("args").as_array().at(6).as_object();
    EXPECT_EQ(hints.at("category"), "x-talvor.substitutor.substitution_active");
    EXPECT_EQ(hints.at("x-tuvo-user-removable"), false);
    EXPECT_EQ(hints.at("x-tuvo-owner"), "ru.talvoros.sysherald");
    EXPECT_EQ(notifies.size(), 1u);
}

} // namespace
