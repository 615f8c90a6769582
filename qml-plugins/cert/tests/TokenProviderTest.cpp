/*
 * Exercises the token provider through QCA itself: it generates an RSA key, finds it on the token,
 * signs a certificate request with it, and removes it again. The request is then checked by the
 * openssl command and read back by a different provider. A second test switches the provider's
 * "ec" feature through its configuration. Both depend on SetUp, which waits for the key stores to
 * load and looks up the "USER" store.
 */
#include "CertTestSupport.h"
#include "KeyStoreModel.h"

#include "support/Process.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

// The token stand-in's key generation and certificate requests, as the request pages use them.
class TokenProvider : public testing::Test {
protected:
    void SetUp() override
    {
        if (withoutProviders())
            GTEST_SKIP() << "runs only with the stand-in providers";
        ASSERT_TRUE(spinUntil([this] { return keyStores.rowCount() > 0 && !keyStores.isBusy(); }, StoreLoadTimeoutMs));
        store = keyStores.findKeyStore("USER");
        ASSERT_NE(store, nullptr);
    }

    // Entries of the token that hold a key without a certificate.
    QList<QCA::KeyStoreEntry> bareKeys() const
    {
        QList<QCA::KeyStoreEntry> keys;
        for (const QCA::KeyStoreEntry &entry : store->entryList()) {
            // Bundles that already carry a certificate are passed over, so other entries on the
            // token do not disturb the counts.
            if (entry.type() == QCA::KeyStoreEntry::TypeKeyBundle && entry.keyBundle().certificateChain().isEmpty())
                keys.append(entry);
        }
        return keys;
    }

    KeyStoreModel keyStores;
    QCA::KeyStore *store = nullptr;
};

TEST_F(TokenProvider, KeepsAGeneratedKeyAndSignsRequestsWithIt)
{
    QCA::KeyGenerator generator;
    // Without blocking, createRSA() returns at once and the end is reported by the signal, for
    // which the spy must already be in place.
    generator.setBlockingEnabled(false);
    QSignalSpy finished(&generator, &QCA::KeyGenerator::finished);
    generator.createRSA(1024, 3, "qca-talvor-pkcs11");
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    const QCA::PrivateKey key = generator.key();
    ASSERT_FALSE(key.isNull());
    // The entry is waited for separately, since the finished signal does not say that the store
    // lists the key yet.
    ASSERT_TRUE(spinUntil([&] { return bareKeys().size() == 1; }));
    const QCA::PrivateKey kept = bareKeys().first().keyBundle().privateKey();
    // Equal moduli show that the entry on the token is the key just generated.
    EXPECT_EQ(kept.toPublicKey().toRSA().n(), key.toPublicKey().toRSA().n());

    QCA::CertificateOptions options(QCA::PKCS10);
    QCA::CertificateInfo info;
    info.insert(QCA::CommonName, "Ivan");
    options.setInfo(info);
    // Signed with the key read back from the token, not with the generator's own object.
    QCA::CertificateRequest request(options, kept, "qca-talvor-pkcs11");
    ASSERT_FALSE(request.isNull());
    TestSupport::TempDir folder;
    const QString path = QString::fromStdString((folder / "Ivan.csr").string());
    ASSERT_TRUE(request.toPEMFile(path));
    EXPECT_EQ(TestSupport::Process::run({"openssl", "req", "-verify", "-noout", "-in", path.toStdString()}).exitCode,
              0);

    // Starts as a failure, so ConvertGood can only have come from the call below.
    QCA::ConvertResult result = QCA::ErrorDecode;
    const QCA::CertificateRequest read = QCA::CertificateRequest::fromPEMFile(path, &result, "qca-talvor-openssl");
    EXPECT_EQ(result, QCA::ConvertGood);
    EXPECT_EQ(read.subjectInfo().value(QCA::CommonName), "Ivan");

    QSignalSpy removed(store, &QCA::KeyStore::entryRemoved);
    // Takes the key off the token again, so a later run starts with no bare key and its count of
    // one holds.
    store->removeEntry(bareKeys().first().id());
    ASSERT_TRUE(spinUntil([&] { return removed.count() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return bareKeys().isEmpty(); }));
}

TEST_F(TokenProvider, ListsEllipticCurvesOnlyWhenToldTo)
{
    const QString name = "qca-talvor-pkcs11";
    EXPECT_TRUE(keyStores.provider()->features().contains("rsa"));
    EXPECT_FALSE(keyStores.provider()->features().contains("ec"));
    // The present configuration is fetched and only "ec" changed, which keeps the other settings.
    QVariantMap config = QCA::getProviderConfig(name);
    config.insert("ec", true);
    QCA::setProviderConfig(name, config);
    EXPECT_TRUE(keyStores.provider()->features().contains("ec"));
    // Provider configuration is shared by the whole process, so the curves are switched off again
    // for tests that follow.
    config.insert("ec", false);
    QCA::setProviderConfig(name, config);
}

} // namespace
