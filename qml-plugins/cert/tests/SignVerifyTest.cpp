/*
 * Signs and verifies through SignVerify with a key imported onto the user token, and checks the
 * result against the openssl command in both directions. Signing and verifying finish later than
 * the call that starts them, so each test spins until a signal has been counted or an error has
 * been set. The fixture empties the token, imports the leaf's bundle and empties the token again
 * afterwards. The PIN test stands apart: it uses no key store and feeds events straight into the
 * signer.
 */
#include "SignVerify.h"
#include "CertTestSupport.h"
#include "KeyStoreModel.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace CertTests;
using namespace std::chrono_literals;

namespace {

// One millisecond for each delay keeps the spinning tests short.
const SignVerify::Delays Quick{1ms, 1ms, 1ms};

// The leaf's key bundle on the user token, and a folder for signatures.
class SignVerifyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body but not TearDown, which therefore repeats this
        // check.
        if (withoutProviders())
            GTEST_SKIP() << "runs only with the stand-in providers";
        ASSERT_TRUE(spinUntil([this] { return keyStores.rowCount() > 0 && !keyStores.isBusy(); }, StoreLoadTimeoutMs));
        // Entries left on the token by an earlier run would make key() return the wrong one, so
        // the token is emptied before the import.
        ASSERT_TRUE(emptyUserToken(keyStores));
        ASSERT_TRUE(keyStores.keyBundleFromFile(fixture("leaf.p12"), "secret"));
        keyStores.importKeyBundle();
        // The imported entry does not have to be in the model when importKeyBundle() returns; the
        // tests may use key() only once it is found.
        ASSERT_TRUE(spinUntil([this] { return key() != nullptr; }));
    }
    void TearDown() override
    {
        if (!withoutProviders()) {
            EXPECT_TRUE(emptyUserToken(keyStores));
        }
    }

    // Walks the rows and returns the entry of the first one of type SmartCard, or null while there
    // is none, which is what SetUp waits on. It searches afresh at each call.
    KeyStoreEntry *key() const
    {
        for (int row = 0; row < keyStores.rowCount(); ++row) {
            const QModelIndex index = keyStores.index(row);
            if (keyStores.data(index, KeyStoreModel::TypeRole).toInt() == KeyStoreModel::SmartCard)
                return keyStores.data(index, KeyStoreModel::KeyStoreEntryRole).value<KeyStoreEntry *>();
        }
        return nullptr;
    }

    std::string path(const char *name) const { return (folder / name).string(); }
    QString qpath(const char *name) const { return QString::fromStdString(path(name)); }

    // openssl's answer to whether the signature file holds a PKCS#1 signature of the text.
    bool opensslAccepts(const QByteArray &text, const char *signature) const
    {
        TestSupport::TempDir scratch;
        const auto message = scratch.write("message", text.toStdString());
        // The public key comes from the leaf's certificate, so acceptance also shows that the
        // token signed with the key belonging to it. No digest option is given: the padding is
        // checked around the text itself, not around a hash of it.
        const auto result = TestSupport::Process::run(
            {"openssl", "pkeyutl", "-verify", "-certin", "-inkey", fixture("leaf.pem").toStdString(), "-in",
             message.string(), "-sigfile", path(signature), "-pkeyopt", "rsa_padding_mode:pkcs1"});
        return result.exitCode == 0;
    }

    KeyStoreModel keyStores;
    TestSupport::TempDir folder;
    const QByteArray data = QByteArrayLiteral("Contract no. 7\nSigned in Moscow.\n");
};

TEST_F(SignVerifyTest, SignsTheHashTextAsOpensslChecksIt)
{
    SignVerify signer(Quick);
    QSignalSpy signed_(&signer, &SignVerify::signSuccess);
    signer.sign(data, qpath("doc.sig"), key());
    ASSERT_TRUE(spinUntil([&] { return signed_.count() == 1; }));
    EXPECT_EQ(signer.error(), SignVerify::NoError);
    QFile signature(qpath("doc.sig"));
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    EXPECT_EQ(signature.size(), 256) << "the modulus size of a 2048-bit key";

    // What gets signed is not the data but a text: the 32-byte SHA-256 digest is hashed again and
    // written as 64 hexadecimal digits. With the 11 bytes that PKCS#1 padding needs at least, that
    // fits easily into the 256 bytes of the modulus.
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    const QByteArray text = QCryptographicHash::hash(digest, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(SignVerify::signedText(data), text);
    EXPECT_TRUE(opensslAccepts(text, "doc.sig"));

    QSignalSpy verified(&signer, &SignVerify::verifySuccess);
    signer.verify(data, qpath("doc.sig"), key());
    ASSERT_TRUE(spinUntil([&] { return verified.count() == 1; }));
    // The certificate is read only after verifySuccess has been counted.
    ASSERT_NE(signer.ceritficate(), nullptr);
    EXPECT_EQ(signer.ceritficate()->subjectOrganization(), "Leaf Org");
}

TEST_F(SignVerifyTest, VerifiesAnOpensslSignatureAndRefusesChangedData)
{
    TestSupport::TempDir scratch;
    // openssl has to sign the same 64-digit text that SignVerify derives from the data; a
    // signature over the raw data would not verify.
    const auto message = scratch.write("message", SignVerify::signedText(data).toStdString());
    ASSERT_EQ(
        TestSupport::Process::run({"openssl", "pkeyutl", "-sign", "-inkey", fixture("leaf.key").toStdString(), "-in",
                                   message.string(), "-out", path("openssl.sig"), "-pkeyopt", "rsa_padding_mode:pkcs1"})
            .exitCode,
        0);
    SignVerify verifier(Quick);
    QSignalSpy verified(&verifier, &SignVerify::verifySuccess);
    // Watching starts before the successful verification, so the total of one below also means
    // that success did not touch the error.
    QSignalSpy errors(&verifier, &SignVerify::errorChanged);
    verifier.verify(data, qpath("openssl.sig"), key());
    ASSERT_TRUE(spinUntil([&] { return verified.count() == 1; }));

    QByteArray changed = data;
    // Turns "Contract" into "contract", a change of one bit, which gives a different hash text and
    // so no longer matches the signature.
    changed[0] = 'c';
    verifier.verify(changed, qpath("openssl.sig"), key());
    verifier.verify(changed, qpath("openssl.sig"), key());
    ASSERT_TRUE(spinUntil([&] { return verifier.error() == SignVerify::ErrorVerify; }));
    EXPECT_EQ(verified.count(), 1);
    EXPECT_EQ(errors.count(), 1) << "the same failure twice changes the error once";
}

TEST_F(SignVerifyTest, ReportsWhatFailed)
{
    SignVerify signer(Quick);
    QSignalSpy signed_(&signer, &SignVerify::signSuccess);
    // The folder is never created, so the signature file cannot be opened for writing.
    signer.sign(data, qpath("missing-folder/doc.sig"), key());
    ASSERT_TRUE(spinUntil([&] { return signer.error() == SignVerify::ErrorFileNotOpened; }));
    EXPECT_EQ(signed_.count(), 0);

    // Each step expects an error different from the one before, so the wait cannot be satisfied by
    // the value left from the previous step.
    signer.sign(data, qpath("nokey.sig"), nullptr);
    ASSERT_TRUE(spinUntil([&] { return signer.error() == SignVerify::ErrorSign; }));
    // A signing that fails for want of a key must not leave a file behind.
    EXPECT_FALSE(QFile::exists(qpath("nokey.sig")));

    MessageLog log;
    signer.verify(data, qpath("absent.sig"), key());
    ASSERT_TRUE(spinUntil([&] { return signer.error() == SignVerify::ErrorNotFoundCmsFile; }));
    EXPECT_TRUE(log.contains("could not open CMS file"));
}

// Needs neither token nor providers: the events are built by hand, so this runs even where the
// fixture's tests are skipped.
TEST(SignVerify, AsksQmlForThePinAndRejectsOtherRequests)
{
    SignVerify signer(Quick);
    QSignalSpy pin(&signer, &SignVerify::getPin);
    QCA::Event token;
    token.setToken(QCA::KeyStoreInfo(QCA::KeyStore::SmartCard, "USER", "USER"), QCA::KeyStoreEntry(), nullptr);
    // The slot is called by name; signer and test share a thread, so it runs before invokeMethod
    // returns and the count can be read at once.
    QMetaObject::invokeMethod(&signer, "eventReady", Q_ARG(int, 1), Q_ARG(QCA::Event, token));
    EXPECT_EQ(pin.count(), 0);

    QCA::Event password;
    password.setPasswordKeyStore(QCA::Event::StylePIN, QCA::KeyStoreInfo(QCA::KeyStore::SmartCard, "USER", "USER"),
                                 QCA::KeyStoreEntry(), nullptr);
    QMetaObject::invokeMethod(&signer, "eventReady", Q_ARG(int, 2), Q_ARG(QCA::Event, password));
    EXPECT_EQ(pin.count(), 1);
    // Stores the PIN for later requests: event 2 had to ask for it, event 3 with the same content
    // does not emit getPin again.
    signer.pinAccepted("1234");
    QMetaObject::invokeMethod(&signer, "eventReady", Q_ARG(int, 3), Q_ARG(QCA::Event, password));
    EXPECT_EQ(pin.count(), 1) << "the stored PIN answers";
}

} // namespace
