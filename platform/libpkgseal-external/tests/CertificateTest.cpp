/*
 * Tests the certificate class on certificates made for the purpose: the group, subgroup and key id
 * it reads, the way through DER and back, input it must refuse, and verification against an
 * authority. The subgroup test uses the shared authority, while tests that need certificates of
 * their own set up a SigningLab. The expected key id comes from the openssl command, so it doesn't
 * depend on the library under test.
 */
#include "SigningLab.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/Error.h>
#include <PackageSignatures/Paths.h>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

#include "support/ScratchRoot.h"
#include "support/TestPki.h"

using namespace PackageSignatures;
using TestSupport::Process;

namespace {

/// The subject key identifier as openssl prints it, in the library's form.
std::string opensslKeyId(const std::filesystem::path &certificate)
{
    const auto result =
        Process::run({"openssl", "x509", "-in", certificate.string(), "-noout", "-ext", "subjectKeyIdentifier"});
    // Skips the heading line, whose words contain letters that would pass as hex digits.
    std::string line = result.out.substr(result.out.find('\n') + 1);
    std::string keyId;
    // Drops the colons and spaces and lowers the case, so "AB:0C" becomes "ab0c".
    for (char c : line)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            keyId += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return keyId;
}

} // namespace

TEST(Certificate, CarriesTheSubgroupAndKeyIdItWasIssuedWith)
{
    // The build tree's shared authority: most other test programs ask it for these subgroups too,
    // and each key is made once.
    auto &pki = TestSupport::TestPki::shared();
    const std::vector<std::pair<std::string, int>> subgroups{
        {"regular", 1},   {"antivirus", 2},           {"extended", 3}, {"mdm", 4}, {"auth", 5}, {"market", 6},
        {"systemapp", 7}, {"substitutecomponent", 8}, {"system", 9},
    };
    // Each name is paired with the number the certificate must report, which checks the reading of
    // the number and its conversion back to a name separately.
    for (const auto &[name, number] : subgroups) {
        SCOPED_TRACE(name);
        const auto file = pki.developer(name).certificate;
        const auto certificate = Certificate::readCertificateFromFile(file);
        EXPECT_EQ(certificate.subgroup(), number);
        EXPECT_EQ(subgroupToString(certificate.subgroup()), name);
        EXPECT_EQ(certificate.group(), Group::Developer);
        EXPECT_EQ(certificate.keyId(), opensslKeyId(file));
        // A key id of 20 bytes written as two hex digits each.
        EXPECT_EQ(certificate.keyId().size(), 40u);
        // The shared authority names a certificate's file, and so its subject, after name and kind.
        EXPECT_EQ(certificate.subject(), "CN=developer-" + name + "." + name + ",O=Pkgseal test");
        // True for the last entry of the table and false for the other eight.
        EXPECT_EQ(certificate.isSystemDeveloperCertificate(), name == "system");
    }
}

// A source certificate reports subgroup 0, the value that subgroupToString() calls unknown in the
// next test.
TEST(Certificate, SourceCertificateHasTheSourceGroupAndNoSubgroup)
{
    SigningLab lab;
    lab.make("source", "source");
    const auto certificate = Certificate::readCertificateFromFile(lab.certificate("source"));
    EXPECT_EQ(certificate.group(), Group::Source);
    EXPECT_EQ(groupToString(certificate.group()), "source");
    EXPECT_EQ(certificate.subgroup(), 0);
    EXPECT_FALSE(certificate.isSystemDeveloperCertificate());
}

TEST(Certificate, NamesOfValuesOutsideTheTablesAreUnknown)
{
    EXPECT_EQ(groupToString(Group::Developer), "developer");
    EXPECT_EQ(groupToString(static_cast<Group>(2)), "unknown");
    // The known subgroups run from 1 to 9, so 0 and 10 are the nearest values outside, and -1
    // covers a negative number.
    EXPECT_EQ(subgroupToString(0), "unknown");
    EXPECT_EQ(subgroupToString(10), "unknown");
    EXPECT_EQ(subgroupToString(-1), "unknown");
}

// Comparing key id and subgroup besides the certificates themselves shows that a decoded object
// also answers the queries, not just that it compares equal.
TEST(Certificate, DerRoundTripKeepsTheCertificate)
{
    SigningLab lab;
    lab.make("dev", "mdm");
    const auto certificate = Certificate::readCertificateFromFile(lab.certificate("dev"));
    const Bytes der = certificate.toDer();
    const auto decoded = Certificate::fromDer(der.data(), der.size());
    EXPECT_EQ(decoded, certificate);
    EXPECT_EQ(decoded.keyId(), certificate.keyId());
    EXPECT_EQ(decoded.subgroup(), certificate.subgroup());

    // A DER file reads like a PEM one.
    const auto derFile = lab.directory() / "dev.der";
    std::ofstream(derFile, std::ios::binary).write(reinterpret_cast<const char *>(der.data()), der.size());
    EXPECT_EQ(Certificate::readCertificateFromFile(derFile), certificate);
}

TEST(Certificate, UnreadableInputThrowsTheLibraryError)
{
    SigningLab lab;
    lab.make("dev", "regular");
    Bytes der = Certificate::readCertificateFromFile(lab.certificate("dev")).toDer();
    const Bytes garbage{0x30, 0x03, 0x01, 0x02, 0x03};
    EXPECT_THROW(Certificate::fromDer(garbage.data(), garbage.size()), Error);
    // One byte short of a complete certificate.
    EXPECT_THROW(Certificate::fromDer(der.data(), der.size() - 1), Error);
    // A valid certificate with one byte after it must fail too, so decoding a good beginning isn't
    // enough: fromDer() has to account for the whole input.
    der.push_back(0);
    EXPECT_THROW(Certificate::fromDer(der.data(), der.size()), Error);
    EXPECT_THROW(Certificate::readCertificateFromFile(lab.directory() / "missing.pem"), Error);
    std::ofstream(lab.directory() / "text.pem") << "no certificate here\n";
    // Unlike the missing file above, this one opens but holds no certificate. Both cases must end
    // in the same error type.
    EXPECT_THROW(Certificate::readCertificateFromFile(lab.directory() / "text.pem"), Error);
}

// Both labs make a certificate with the same name and subgroup, so the result hinges on the
// authority that issued it.
TEST(Certificate, VerifiesOnlyAgainstItsOwnAuthority)
{
    SigningLab lab;
    SigningLab other("other");
    lab.make("dev", "regular");
    other.make("dev", "regular");
    const auto certificate = Certificate::readCertificateFromFile(lab.certificate("dev"));
    EXPECT_TRUE(certificate.verify(lab.caPath()));
    EXPECT_FALSE(certificate.verify(other.caPath()));
    // A missing authority file makes verify() return false; it doesn't throw.
    EXPECT_FALSE(certificate.verify(lab.directory() / "missing-ca.pem"));
    // A self-signed certificate is its own authority, not the system's.
    const auto selfSigned = lab.directory() / "self.pem";
    // The assertion on the exit code keeps a failed openssl run from showing up later as a
    // puzzling read error.
    ASSERT_EQ(Process::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            (lab.directory() / "self.key").string(), "-out", selfSigned.string(), "-subj", "/CN=self",
                            "-days", "1"})
                  .exitCode,
              0);
    EXPECT_FALSE(Certificate::readCertificateFromFile(selfSigned).verify(lab.caPath()));
}

// While the scratch root is in place, the path lies below it. With PKM_ROOT_FS unset the path
// falls back to the real root, although the scratch root object still exists.
TEST(Certificate, DefaultPathsFollowTheRootOfThePackageManager)
{
    TestSupport::ScratchRoot root;
    EXPECT_EQ(defaultCaPath(), (root.path() / "etc/pkgseal/ca.pem").string());
    TestSupport::ScopedEnv unset("PKM_ROOT_FS", std::nullopt);
    EXPECT_EQ(defaultCaPath(), "/etc/pkgseal/ca.pem");
}
