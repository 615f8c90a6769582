/*
 * Checks how a developer replaces a signing key: each earlier key signs the certificate that
 * follows it, and the chain has to lead to the current one. The first test goes through the
 * signing tool and a real package, while the others build the links by hand to get chains the tool
 * has no part in. SigningLab supplies the certificates and keys, which must exist before a link is
 * made from them.
 */
#include "SigningLab.h"

#include <PackageSignatures/FileWithCmses.h>
#include <PackageSignatures/RotationChain.h>
#include <PackageSignatures/SigningKey.h>
#include <gtest/gtest.h>

using namespace PackageSignatures;

namespace {

class Rotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"first", "second", "third"})
            lab.make(name, "regular");
    }

    SigningKey signingKey(const std::string &name) const
    {
        return SigningKey::fromFiles(lab.certificate(name), lab.key(name));
    }

    Certificate certificate(const std::string &name) const
    {
        return Certificate::readCertificateFromFile(lab.certificate(name));
    }

    /// A link in which signer's key endorses the next certificate, under the claimed certificate.
    RotationChain::Link link(const std::string &claimed, const std::string &signer, const std::string &next) const
    {
        // The signature covers the encoded next certificate. Claimed and signer differ when a test
        // wants a link whose signature does not belong to the certificate it shows.
        return {certificate(claimed), signingKey(signer).sign(certificate(next).toDer())};
    }

    SigningLab lab;
};

} // namespace

TEST_F(Rotation, EarlierKeysAreListedOldestFirstAndVerify)
{
    // The earlier keys are passed as pairs of certificate and key, oldest first, and
    // previousKeyids must return them in that order.
    const auto package =
        lab.sign("third", {},
                 {"--previous-cert", lab.certificate("first").string(), "--previous-key", lab.key("first").string(),
                  "--previous-cert", lab.certificate("second").string(), "--previous-key", lab.key("second").string()});
    const auto file = FileWithCmses::fromPath(package.string());
    ASSERT_TRUE(file);
    const auto developer = developerCmsFromVector(file->cmses());
    ASSERT_TRUE(developer);
    EXPECT_EQ(developer->rotationChain().previousKeyids(),
              (std::vector<std::string>{certificate("first").keyId(), certificate("second").keyId()}));
    EXPECT_TRUE(file->verifyCmses(lab.caPath()));
}

TEST_F(Rotation, ChainHoldsOnlyWhenEveryKeyEndorsedItsSuccessor)
{
    const Certificate current = certificate("third");
    struct Case {
        std::string name;
        std::vector<RotationChain::Link> links;
        bool holds;
    };
    // A link must be signed by the key of its own certificate and endorse the certificate of the
    // next link, or the current one if it is last. In the "broken in the middle" case both
    // signatures are genuine, but the first endorses the third certificate while the second one
    // follows. The last two cases are refused although their signatures match, because a key
    // appears twice.
    const std::vector<Case> cases{
        {"no earlier key", {}, true},
        {"one endorsement", {link("first", "first", "third")}, true},
        {"two endorsements", {link("first", "first", "second"), link("second", "second", "third")}, true},
        {"signed by another key", {link("first", "second", "third")}, false},
        {"endorses another certificate", {link("first", "first", "second")}, false},
        {"broken in the middle", {link("first", "first", "third"), link("second", "second", "third")}, false},
        {"current key listed as earlier", {link("third", "third", "third")}, false},
        {"same key twice", {link("first", "first", "first"), link("first", "first", "third")}, false},
    };
    for (const auto &[name, links, holds] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RotationChain(links).verify(current), holds);
    }
}

TEST_F(Rotation, CertificateClaimingAnotherKeysIdDoesNotProveRotation)
{
    lab.makeImpostor("impostor", "first");
    // Both conditions must hold for the test to mean something: the impostor shows the same key id
    // and is accepted under the CA, so neither can explain the refusal.
    ASSERT_EQ(certificate("impostor").keyId(), certificate("first").keyId());
    ASSERT_TRUE(certificate("impostor").verify(lab.caPath()));

    const RotationChain chain({link("impostor", "impostor", "third")});
    // The listed id is read from the certificate, so it alone cannot tell the impostor from the
    // real key.
    EXPECT_EQ(chain.previousKeyids(), std::vector<std::string>{certificate("first").keyId()});
    EXPECT_FALSE(chain.verify(certificate("third")));
}
