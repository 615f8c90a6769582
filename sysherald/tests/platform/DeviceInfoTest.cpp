/*
 * Checks that a feature is reported only when the file named in the environment lists it, building
 * a new DeviceInfo after every change.
 */
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <systemsettings/deviceinfo.h>

namespace {

TEST(DeviceInfo, HasTheFeaturesItsFileListsAndNoneWithoutOne)
{
    TestSupport::TempDir dir("deviceinfo");
    const auto file = dir.path() / "features";
    {
        TestSupport::ScopedEnv unset("SYSTEMSETTINGS_FEATURES_FILE", std::nullopt);
        EXPECT_FALSE(DeviceInfo().hasFeature(DeviceInfo::FeatureBattery));
    }
    TestSupport::ScopedEnv env("SYSTEMSETTINGS_FEATURES_FILE", file.string());
    EXPECT_FALSE(DeviceInfo().hasFeature(DeviceInfo::FeatureBattery)) << "the file is missing";
    // Here 1 and 6 are never whole lines, so matching part of a line would wrongly find the
    // feature.
    std::ofstream(file) << "1 16\n60\n";
    EXPECT_FALSE(DeviceInfo().hasFeature(DeviceInfo::FeatureBattery));
    std::ofstream(file) << "1\n6\n";
    EXPECT_TRUE(DeviceInfo().hasFeature(DeviceInfo::FeatureBattery));
}

} // namespace
