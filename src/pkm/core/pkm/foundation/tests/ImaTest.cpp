/*
 * Exercises adding certificates to a kernel keyring and removing them again, and checks the
 * outcome through separate keyutils calls. Certificates are generated by the openssl program in a
 * temporary directory and handed over as an object, a path or DER bytes. The plain tests cover
 * message texts, key descriptions, unreadable input and a system without an .ima keyring. The
 * fixture tests pass the name of a keyring that belongs to this process, so they can compare its
 * list of keys with the expected one without touching a system keyring.
 */
#include "foundation/Ima.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <PackageSignatures/Error.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <keyutils.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Common;
using PackageSignatures::Certificate;
using TestSupport::Process;
using TestSupport::TempDir;

namespace {

// Writes a self-signed certificate and its key as name.pem and name.key into dir, so two
// certificates in one directory need different names. The key has no passphrase (-nodes), as
// openssl would otherwise stop to ask for one.
Certificate makeCertificate(const TempDir &dir, const std::string &name)
{
    const auto certificate = dir / (name + ".pem");
    const auto result = Process::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      (dir / (name + ".key")).string(), "-out", certificate.string(), "-subj",
                                      "/O=Ima test/CN=" + name, "-days", "1", "-addext", "subjectKeyIdentifier=hash"});
    // Throws because an ASSERT macro cannot be used in a function that returns a value; gtest
    // reports the exception as a failure of the running test.
    if (result.exitCode != 0)
        throw std::runtime_error("openssl failed: " + result.err);
    return Certificate::readCertificateFromFile(certificate.string());
}

/// "type;description" of every key linked in the keyring, sorted (the kernel keeps no order).
std::vector<std::string> keysIn(key_serial_t keyring)
{
    // On success the call allocates the buffer and returns its size in bytes. On failure it
    // returns -1, which gives no rounds of the loop and an empty result.
    void *contents = nullptr;
    const long size = keyctl_read_alloc(keyring, &contents);
    std::vector<std::string> keys;
    // The cast keeps the division signed: -1 / 4 is 0, whereas an unsigned divisor would turn -1
    // into a huge count. Two keys of 4 bytes each give size 8 and two rounds.
    for (long i = 0; i < size / static_cast<long>(sizeof(key_serial_t)); ++i) {
        char *record = nullptr;
        // A key that cannot be described is left out of the list rather than failing the test
        // here.
        if (keyctl_describe_alloc(static_cast<key_serial_t *>(contents)[i], &record) < 0)
            continue;
        const std::string text(record);
        std::free(record);
        // A record reads "type;uid;gid;perm;description". Skipping four separators from the front,
        // instead of searching from the back, keeps a description whole that has a ';' of its own:
        // "user;0;0;3f010000;a;b" becomes "user;a;b".
        std::size_t description = 0;
        for (int field = 0; field < 4; ++field)
            description = text.find(';', description) + 1;
        keys.push_back(text.substr(0, text.find(';')) + ";" + text.substr(description));
    }
    std::free(contents);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Gives each test an empty keyring and one certificate. The keyring hangs on the process keyring,
// which outlives a single test, so TearDown has to unlink it before the next test uses the same
// name.
class ImaKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A keyring of this process stands in for ".ima", which only the kernel can create.
        keyringName = "pkm-ima-test-" + std::to_string(getpid());
        // A keyring is created without a payload. Linking it to the process keyring is what lets a
        // search by name from this process find it.
        keyring = add_key("keyring", keyringName.c_str(), nullptr, 0, KEY_SPEC_PROCESS_KEYRING);
        if (keyring < 0)
            GTEST_SKIP() << "the kernel key service is not available here (add_key: " << std::strerror(errno) << ")";
        // Made after the keyring, so that a skipped test does not spend time on generating a key.
        certificate.emplace(makeCertificate(dir, "developer"));
    }

    // Runs after a skipped SetUp too; keyring is then negative and there is nothing to unlink.
    void TearDown() override
    {
        if (keyring >= 0)
            keyctl_unlink(keyring, KEY_SPEC_PROCESS_KEYRING);
    }

    TempDir dir;
    std::string keyringName;
    key_serial_t keyring = -1;
    // Empty until SetUp has succeeded. Test bodies dereference it unchecked, because gtest does
    // not run the body once SetUp has skipped.
    std::optional<Certificate> certificate;
};

} // namespace

// The last two entries are bare numbers outside the named results and must get the general text.
TEST(Ima, ErrorMessagesNameEveryResult)
{
    const std::vector<std::pair<Ima::Result, std::string>> messages{
        {Ima::NoError, "No error ocurred"},
        {Ima::KeyringNotFound, "The .ima keyring was not found"},
        {Ima::InsertFailed, "Could not insert certificate into the .ima keyring"},
        {Ima::ParseFailed, "Could not parse certificate"},
        {Ima::NotFound, "Could not find certificate in the .ima keyring"},
        {Ima::RemoveFailed, "Could not remove certificate from the .ima keyring"},
        {6, "Unknown error ocurred"},
        {4294967295u, "Unknown error ocurred"},
    };
    for (const auto &[result, text] : messages)
        EXPECT_EQ(Ima::errorMessage(result), text) << result;
}

// The subject "/O=Ima test/CN=developer" comes back with its parts in reverse order, followed by
// ": " and the key id.
TEST(Ima, KeyDescriptionIsSubjectAndKeyId)
{
    TempDir dir;
    const Certificate certificate = makeCertificate(dir, "developer");
    EXPECT_EQ(Ima::keyDescription(certificate), "CN=developer,O=Ima test: " + certificate.keyId());
    // The same certificate read from DER must yield the same description as the one read from PEM,
    // or a key inserted from one form could not be found again from the other.
    const auto der = certificate.toDer();
    EXPECT_EQ(Ima::keyDescription(Certificate::fromDer(der.data(), der.size())), Ima::keyDescription(certificate));
}

// Covers all three overloads of both operations, each called without a keyring name so that the
// default applies.
TEST(Ima, WithoutImaKeyringNothingIsInsertedOrRemoved)
{
    // On a machine that has this keyring, the calls below would work on the real one.
    if (find_key_by_type_and_desc("keyring", ".ima", 0) >= 0)
        GTEST_SKIP() << "this kernel has an .ima keyring; the test needs one without it";
    TempDir dir;
    const Certificate certificate = makeCertificate(dir, "developer");
    const auto der = certificate.toDer();
    const auto path = dir / "developer.pem";

    EXPECT_EQ(Ima::removeCertificate(certificate), Ima::KeyringNotFound);
    EXPECT_EQ(Ima::removeCertificate(path), Ima::KeyringNotFound);
    EXPECT_EQ(Ima::removeCertificate(der.data(), der.size()), Ima::KeyringNotFound);
    EXPECT_EQ(Ima::insertCertificate(certificate), Ima::KeyringNotFound);
    EXPECT_EQ(Ima::insertCertificate(path), Ima::KeyringNotFound);
    EXPECT_EQ(Ima::insertCertificate(der.data(), der.size()), Ima::KeyringNotFound);
    // A negative result means no such key was found, so the failed inserts did not leave it in
    // another keyring that this process can search.
    EXPECT_LT(find_key_by_type_and_desc("asymmetric", Ima::keyDescription(certificate).c_str(), 0), 0);
}

// Bad input surfaces as an exception and not as a result code. No keyring is set up here, so the
// certificate's error has to win over KeyringNotFound.
TEST(Ima, UnreadableCertificatesThrowThePackageSignatureError)
{
    TempDir dir;
    const auto missing = dir / "missing.pem";
    const std::vector<std::uint8_t> garbage{0x30, 0x82, 0x01};
    EXPECT_THROW(Ima::insertCertificate(missing), PackageSignatures::Error);
    EXPECT_THROW(Ima::removeCertificate(missing), PackageSignatures::Error);
    EXPECT_THROW(Ima::insertCertificate(garbage.data(), garbage.size()), PackageSignatures::Error);
    EXPECT_THROW(Ima::removeCertificate(garbage.data(), garbage.size()), PackageSignatures::Error);
}

TEST_F(ImaKeyring, InsertedCertificateIsRemovedOnce)
{
    // Built in the form that keysIn returns, "type;description".
    const std::string key = "asymmetric;" + Ima::keyDescription(*certificate);
    EXPECT_EQ(Ima::removeCertificate(*certificate, keyringName), Ima::NotFound); // empty keyring

    ASSERT_EQ(Ima::insertCertificate(*certificate, keyringName), Ima::NoError);
    EXPECT_EQ(keysIn(keyring), std::vector<std::string>{key});
    EXPECT_EQ(Ima::removeCertificate(*certificate, keyringName), Ima::NoError);
    EXPECT_TRUE(keysIn(keyring).empty());
    EXPECT_EQ(Ima::removeCertificate(*certificate, keyringName), Ima::NotFound);
}

// Puts two near misses in the keyring to show that both the type and the whole description have to
// match before a key is removed.
TEST_F(ImaKeyring, OnlyTheCertificatesOwnKeyIsRemoved)
{
    const Certificate other = makeCertificate(dir, "other");
    const std::string description = Ima::keyDescription(*certificate);
    const auto otherDer = other.toDer();
    // Same description, but another key type.
    ASSERT_GE(add_key("user", description.c_str(), "x", 1, keyring), 0);
    // Same type, but a description one character longer, which a comparison of prefixes would
    // accept. The payload has to be a real certificate, since the kernel parses it when the key is
    // added.
    ASSERT_GE(add_key("asymmetric", (description + "x").c_str(), otherDer.data(), otherDer.size(), keyring), 0);
    const auto before = keysIn(keyring);
    ASSERT_EQ(before.size(), 2u);

    EXPECT_EQ(Ima::removeCertificate(*certificate, keyringName), Ima::NotFound);
    EXPECT_EQ(keysIn(keyring), before);

    // With the near misses and a second certificate present, removing the first must take away
    // that key alone.
    ASSERT_EQ(Ima::insertCertificate(other, keyringName), Ima::NoError);
    ASSERT_EQ(Ima::insertCertificate(*certificate, keyringName), Ima::NoError);
    EXPECT_EQ(Ima::removeCertificate(*certificate, keyringName), Ima::NoError);
    auto expected = before;
    expected.push_back("asymmetric;" + Ima::keyDescription(other));
    // keysIn returns a sorted list, so the appended entry has to be sorted in before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keysIn(keyring), expected);
}

TEST_F(ImaKeyring, KeyringThatRefusesChangesGivesInsertAndRemoveFailures)
{
    // Has to come before the permissions are cut, as the keyring accepts no new key afterwards.
    ASSERT_EQ(Ima::insertCertificate(*certificate, keyringName), Ima::NoError);
    // Possessor and owner may view, read and search, but no longer write.
    constexpr key_perm_t readOnly = KEY_POS_VIEW | KEY_POS_READ | KEY_POS_SEARCH | KEY_USR_VIEW | KEY_USR_READ;
    // Search permission stays, so the keyring and its key are still found and the removal ends in
    // RemoveFailed, not NotFound. TearDown still works, because unlinking needs write permission
    // on the process keyring, not on this one.
    ASSERT_EQ(keyctl_setperm(keyring, readOnly), 0);
    const Certificate other = makeCertificate(dir, "other");
    EXPECT_EQ(Ima::insertCertificate(other, keyringName), Ima::InsertFailed);
    EXPECT_EQ(Ima::removeCertificate(*certificate, keyringName), Ima::RemoveFailed);
    // Neither failed call changed anything: the first certificate is still there and the second
    // was not added.
    EXPECT_EQ(keysIn(keyring).size(), 1u);
}
