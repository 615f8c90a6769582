/*
 * Checks the path from a developer certificate to a validator profile, using certificates that the
 * shared test PKI supplies for each subgroup name. Subgroups with a profile must yield one of the
 * same name. The others must raise std::out_of_range with the subgroup's number in the message.
 */
#include "validator/Profile.h"

#include "support/TestPki.h"

#include <PackageSignatures/Certificate.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using PackageSignatures::Certificate;
using TestSupport::TestPki;
using Validator::Profile;

TEST(ProfileFromCertificate, DeveloperSubgroupOfTheCertificateChoosesTheProfile)
{
    struct Case {
        std::string subgroup;
        std::optional<std::string> profile;
        // Only compared when there is no profile, as in "Unknown developer subgroup: 8" for
        // substitutecomponent. It is the subgroup's number, which differs from the profile's
        // value: extended is 3 here but Profile(1).
        std::string number;
    } cases[] = {
        {"regular", "regular", "1"},
        {"antivirus", "antivirus", "2"},
        {"extended", "extended", "3"},
        {"mdm", "mdm", "4"},
        {"auth", "auth", "5"},
        {"market", "market", "6"},
        {"systemapp", "systemapp", "7"},
        {"substitutecomponent", {}, "8"},
        {"system", {}, "9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subgroup);
        const auto certificate =
            Certificate::readCertificateFromFile(TestPki::shared().developer(c.subgroup).certificate.string());
        if (c.profile) {
            EXPECT_EQ(Profile::fromCertificate(certificate).name(), *c.profile);
            continue;
        }
        try {
            Profile::fromCertificate(certificate);
            // Reached only if the call returned; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range &error) {
            EXPECT_EQ(std::string(error.what()), "Unknown developer subgroup: " + c.number);
        }
    }
}
