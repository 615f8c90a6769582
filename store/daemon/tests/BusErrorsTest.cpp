/*
 * Checks both directions of error translation: bus errors turned into Common::Error, and store
 * failures turned into a bus error.
 */
#include "MarketError.h"

#include "foundation/Error.h"

#include <gtest/gtest.h>

namespace {

// One case: the error name as it arrives on the bus and the code it must turn into.
struct Conversion {
    std::string name;
    Common::ErrorCode code;
};

class PackageManagerErrorTest : public testing::TestWithParam<Conversion> {};

TEST_P(PackageManagerErrorTest, KeepsTheCodeOfTheNameAndTheMessage)
{
    // The message must come through unaltered, even when an unrecognised name falls back to
    // Internal.
    const Common::Error converted(sdbus::Error(GetParam().name, "what the peer said"));
    EXPECT_EQ(converted.code(), Common::make_error_code(GetParam().code));
    EXPECT_STREQ(converted.what(), "what the peer said");
}

INSTANTIATE_TEST_SUITE_P(
    Names, PackageManagerErrorTest,
    testing::Values(Conversion{"ru.zyl.PKM.Error.PackageNotExist", Common::ErrorCode::PackageNotExist},
                    Conversion{"ru.zyl.PKM.Error.DowngradeAttempt", Common::ErrorCode::DowngradeAttempt},
                    Conversion{"ru.zyl.PKM.Error.SystemPackageInstallationAttempt",
                               Common::ErrorCode::SystemPackageInstallationAttempt},
                    // A time-out or a missing service is no failure of the package manager's own.
                    Conversion{"org.freedesktop.DBus.Error.NoReply", Common::ErrorCode::Internal},
                    Conversion{"org.freedesktop.DBus.Error.ServiceUnknown", Common::ErrorCode::Internal},
                    Conversion{"ru.zyl.PKM.Error.NoSuchReason", Common::ErrorCode::Internal}),
    [](const testing::TestParamInfo<Conversion> &info) {
        // Test names allow no dots, so only the part after the last one is kept. The index keeps
        // names unique: "ru.zyl.PKM.Error.NoSuchReason", sixth in the list, becomes
        // "NoSuchReason5".
        std::string name = info.param.name.substr(info.param.name.rfind('.') + 1);
        return name + std::to_string(info.index);
    });

TEST(MarketErrorTest, CarriesTheStoresOneNameAndTheGivenMessage)
{
    const sdbus::Error error = Daemon::Market::makeError("The package does not exist");
    EXPECT_EQ(error.getName(), "ru.zyl.Market.Error");
    EXPECT_EQ(error.getMessage(), "The package does not exist");
}

} // namespace
