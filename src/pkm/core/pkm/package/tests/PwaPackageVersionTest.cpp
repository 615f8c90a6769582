/*
 * Checks how a PWA version of the form 1.2.3-4 is read, printed and counted up. Text goes in
 * through the constructor and is compared again through toString(), so most rows test both
 * directions at once. Failures are matched by error code and exact message with expectError, which
 * also returns the log text for a closer look.
 */
#include "package/PwaPackageVersion.h"

#include "foundation/tests/ExpectError.h"

#include <gtest/gtest.h>

using Common::ErrorCode;
using Core::PKM::PwaPackageVersion;
using TestSupport::expectError;

TEST(PwaPackageVersion, ParsesFourDecimalNumbersAndPrintsThemWithoutLeadingZeros)
{
    // 18446744073709551615 is the largest unsigned 64-bit value, so the last row must pass without
    // loss. A leading zero does not mean octal: 01.02.03-04 reads as 1.2.3-4.
    const struct {
        std::string text;
        std::string printed;
    } cases[] = {
        {"1.0.0-1", "1.0.0-1"},
        {"01.02.03-04", "1.2.3-4"},
        {"18446744073709551615.0.0-18446744073709551615", "18446744073709551615.0.0-18446744073709551615"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PwaPackageVersion(c.text).toString(), c.printed);
    }
    const PwaPackageVersion version("1.2.3-4");
    EXPECT_EQ(version.major(), 1u);
    EXPECT_EQ(version.minor(), 2u);
    EXPECT_EQ(version.patch(), 3u);
    EXPECT_EQ(version.release(), 4u);
}

TEST(PwaPackageVersion, MalformedTextIsABadVersion)
{
    // 18446744073709551616 is one more than 64 bits can hold and must be refused, not wrapped to
    // 0.
    for (const std::string text : {"1.0.0", "1.0-1", "1.0.0.0-1", "1..0-1", "1.0.0-", "1.0.x-1", "1.0.0-a",
                                   "1.0.0-18446744073709551616", "1-0.0.0-1", " 1.0.0-1", "-1"}) {
        SCOPED_TRACE(text);
        expectError([&] { PwaPackageVersion{text}; }, ErrorCode::BadPackageVersion,
                    "Invalid PWA package version: " + text);
    }
    // A conversion that fails leaves the converter's reason in the log.
    const std::string log = expectError([] { PwaPackageVersion{"1.0.x-1"}; }, ErrorCode::BadPackageVersion,
                                        "Invalid PWA package version: 1.0.x-1");
    EXPECT_EQ(log.rfind("[E] ", 0), 0u) << log;

    // A release of 0 is well formed, so it gets a message of its own.
    expectError([] { PwaPackageVersion{"1.0.0-0"}; }, ErrorCode::BadPackageVersion,
                "PWA version has an invalid release number: 0");
}

TEST(PwaPackageVersion, IncrementCountsTheReleaseAndCarriesAtTheLargestNumber)
{
    const std::string max = "18446744073709551615";
    const struct {
        std::string from;
        std::string to;
    } cases[] = {
        {"1.0.0-1", "1.0.0-2"},
        {"1.2.3-" + max, "1.2.4-1"},
        {"1.2." + max + "-" + max, "1.3.0-1"},
        {"1." + max + "." + max + "-" + max, "2.0.0-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        PwaPackageVersion version(c.from);
        EXPECT_EQ(version.increment().toString(), c.to);
    }

    PwaPackageVersion last(max + "." + max + "." + max + "-" + max);
    expectError([&] { last.increment(); }, ErrorCode::Internal,
                "The maximum version of the PWA package has been reached");
    // The object does not keep its old value when increment() throws: the carry has already gone
    // through all four numbers.
    EXPECT_EQ(last.toString(), "0.0.0-1");
}
