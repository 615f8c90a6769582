// The program looks at the battery only on a device that has one.
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <gtest/gtest.h>

namespace {

using SysheraldTest::NotifierTest;

class BatteryFeature : public NotifierTest {
protected:
    /// Whether the program, on a device with `features`, asks the mode-control service for the
    /// battery's state before the display state it always asks for.
    bool asksForTheBattery(const char *features)
    {
        auto mce =
            source("com.halvik.mce", R"([{"path": "/com/halvik/mce/request", "interface": "com.halvik.mce.request",
            "methods": {"get_display_status": {"out": "s"}, "get_battery_status": {"out": "s"}}}])");
        TestSupport::TempDir scratch("sysherald-features");
        TestSupport::Process::Options options;
        options.env["SYSTEMSETTINGS_FEATURES_FILE"] = scratch.write("features", features).string();
        TestSupport::Process program({SYSHERALD_BUILD_DIR "/sysherald/ru.talvoros.sysherald"}, options);
        bool asked = false;
        EXPECT_TRUE(spinUntil([&] {
            for (const auto &record : mce->records()) {
                if (record.at("member") == "get_battery_status")
                    asked = true;
                if (record.at("member") == "get_display_status")
                    return true;
            }
            return false;
        }));
        return asked;
    }
};

TEST_F(BatteryFeature, DecidesWhetherTheBatterySourcesAreAskedAtAll)
{
    EXPECT_TRUE(asksForTheBattery("3 6 9\n"));
    EXPECT_FALSE(asksForTheBattery("3 16 9\n"));
    EXPECT_FALSE(asksForTheBattery(""));
}

} // namespace
