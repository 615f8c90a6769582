/*
 * Tests the package object built from a stored record alone. Most cases start from kRequired, the
 * smallest record that gives a package, add or remove entries, and read the result through its
 * getters. A record lacking a required key gives a null pointer, and extraction is refused with an
 * error.
 */
#include "package/EmergencyPackage.h"
#include "foundation/tests/ExpectError.h"

#include <gtest/gtest.h>

using Common::ErrorCode;
using Core::PKM::makeEmergencyPackage;
using Core::PKM::PackageRecord;
using TestSupport::expectError;

namespace {

const PackageRecord kRequired = {{"general.id", "ru.example.app"},
                                 {"general.version", "1.0-1"},
                                 {"certificate.subgroup", "regular"},
                                 {"certificate.id", "KEY"}};

// Inserting leaves entries already in extra as they are.
PackageRecord with(PackageRecord extra)
{
    extra.insert(kRequired.begin(), kRequired.end());
    return extra;
}

} // namespace

// The additional metadata key does not get in the way; names without a key in the record come back
// as nullopt.
TEST(EmergencyPackage, CarriesOnlyWhatTheRecordHolds)
{
    const auto package = makeEmergencyPackage(with({{"metadata.webpwa", "true"}}));
    ASSERT_TRUE(package);
    EXPECT_EQ(package->id(), "ru.example.app");
    EXPECT_EQ(package->version(), "1.0-1");
    EXPECT_EQ(package->architecture(), "");
    EXPECT_EQ(package->developer().keyId(), "KEY");
    EXPECT_EQ(package->developer().subgroup(), "regular");
    EXPECT_TRUE(package->developer().prevKeyIds().empty());
    EXPECT_EQ(package->source().keyId(), "");
    EXPECT_EQ(package->source().subject(), "");
    EXPECT_TRUE(package->source().boundPackages().empty());
    EXPECT_EQ(package->orgname(), std::nullopt);
    EXPECT_EQ(package->appname(), std::nullopt);
}

TEST(EmergencyPackage, EveryRequiredKeyIsNeeded)
{
    for (const auto &[key, value] : kRequired) {
        SCOPED_TRACE(key);
        // A fresh copy each round, so just one key is missing at a time.
        PackageRecord record = kRequired;
        record.erase(key);
        EXPECT_EQ(makeEmergencyPackage(record), nullptr);
    }
}

// The key's presence decides: a stored name is never turned into nullopt.
TEST(EmergencyPackage, PresentNamesStayPresentEvenWhenEmpty)
{
    const auto package = makeEmergencyPackage(with({{"general.orgname", ""}, {"general.appname", "app"}}));
    EXPECT_EQ(package->orgname(), std::optional<std::string>(""));
    EXPECT_EQ(package->appname(), std::optional<std::string>("app"));
}

// Keys sort as text, so the suffix 10 comes between 1 and 2, giving one, ten, two. The prefix
// includes its dot: a key ending right after the dot counts, one without it does not.
TEST(EmergencyPackage, PreviousKeyIdsComeInKeyOrder)
{
    const struct {
        PackageRecord entries;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"prev_key_ids.0", "A"}, {"prev_key_ids.1", "B"}}, {"A", "B"}},
        {{{"prev_key_ids.1", "one"}, {"prev_key_ids.2", "two"}, {"prev_key_ids.10", "ten"}}, {"one", "ten", "two"}},
        {{{"prev_key_ids.", "bare"}, {"prev_key_ids", "no dot"}, {"prev_key_id.0", "short"}}, {"bare"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(makeEmergencyPackage(with(c.entries))->developer().prevKeyIds(), c.expected);
}

TEST(EmergencyPackage, RefusesExtraction)
{
    const auto package = makeEmergencyPackage(kRequired);
    expectError([&] { package->extract("/tmp/t", "/opt/app/x/1"); }, ErrorCode::Internal,
                "Unimplemented in EmergencyPackage");
}
