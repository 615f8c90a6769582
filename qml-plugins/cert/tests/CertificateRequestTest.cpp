#include "CertificateRequest.h"
#include "CertTestSupport.h"
#include "CertificateRequestModel.h"
#include "KeyStoreModel.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

// Goes by openssl's exit status alone, so a file that is missing or cannot be parsed counts as not
// accepted.
bool opensslAccepts(const QString &path)
{
    return TestSupport::Process::run({"openssl", "req", "-verify", "-noout", "-in", path.toStdString()}).exitCode == 0;
}

// Returns the whole line openssl prints, so callers search in it instead of comparing it.
QString subjectOf(const QString &path)
{
    return QString::fromStdString(
        TestSupport::Process::run({"openssl", "req", "-noout", "-subject", "-in", path.toStdString()}).out);
}

// A temporary home with its request folder.
class RequestHome : public testing::Test {
protected:
    void SetUp() override
    {
        // Asked for only here, when HOME already points to the temporary directory.
        directory = CertificateRequest::requestDirectory();
        // A guard: if the folder lay outside the temporary home, the tests would write and delete
        // files in the user's real one. A failure here keeps the test body from running.
        ASSERT_TRUE(directory.startsWith(QString::fromStdString(home.path().string())));
    }

    // The directory already ends in a slash, so the name is simply appended.
    QString file(const QString &name) const { return directory + name; }

    // The order of these members matters: the variable is set from the directory's path, and on
    // destruction HOME is restored before the directory goes.
    TestSupport::TempDir home;
    TestSupport::ScopedEnv homeVariable{"HOME", home.path().string()};
    QString directory;
};

// Requests with keys on the token stand-in's "USER" store. The key store model lists the stores
// once for the whole suite.
class CertificateRequestTest : public RequestHome {
protected:
    static void SetUpTestSuite()
    {
        if (!withoutProviders())
            keyStores = new KeyStoreModel;
    }
    static void TearDownTestSuite()
    {
        delete keyStores;
        keyStores = nullptr;
    }

    void SetUp() override
    {
        if (withoutProviders())
            GTEST_SKIP() << "runs only with the stand-in providers";
        // The "USER" store can appear while others are still being listed, so both conditions are
        // awaited. After the first test this normally holds at once.
        ASSERT_TRUE(
            spinUntil([] { return keyStores->findKeyStore("USER") && !keyStores->isBusy(); }, StoreLoadTimeoutMs));
        // This override replaces the base version, so the request folder has to be set up
        // explicitly.
        RequestHome::SetUp();
    }

    // The token's keys that carry no certificate yet.
    static int bareKeys()
    {
        int count = 0;
        for (const QCA::KeyStoreEntry &entry : keyStores->findKeyStore("USER")->entryList()) {
            // A key pair without a certificate is listed as a key bundle with an empty chain.
            if (entry.type() == QCA::KeyStoreEntry::TypeKeyBundle && entry.keyBundle().certificateChain().isEmpty())
                ++count;
        }
        return count;
    }

    // The row of the software token's "USER" store in the key locations.
    static int userLocation(const CertificateRequest &request)
    {
        // The property hands out a base pointer, which is null until init has run with a key store
        // model; callers must have done that first.
        auto *locations = static_cast<ComboBoxModel *>(request.prKeyLocation());
        for (int row = 0; row < locations->rowCount(); ++row) {
            // Both parts are needed: the id tells the software token from other locations, the
            // type picks its "USER" store.
            if (locations->item(row).id == KeyStoreModel::SoftHSM && locations->item(row).type == "USER")
                return row;
        }
        return -1;
    }

    // A request for the name with a fresh 2048-bit key on "USER", saved.
    std::unique_ptr<CertificateRequest> savedRequest(const QString &commonName)
    {
        auto request = std::make_unique<CertificateRequest>();
        request->setKeyStoreModel(keyStores);
        request->init();
        request->setPrKeyLocationIndex(userLocation(*request));
        request->setPrKeyPin("1234");
        request->setKeyIdentifier(commonName + " key");
        // Connected before the key is requested, so the signal cannot be missed.
        QSignalSpy done(request.get(), &CertificateRequest::createKeyPairDone);
        // Keys from earlier tests stay on the token, so success is one more than before, not a
        // fixed number.
        const int keys = bareKeys();
        request->createKeyPair();
        // Waits for the signal and for the key to show in the store, since the request needs that
        // key to be signed.
        EXPECT_TRUE(spinUntil([&] { return done.count() == 1 && bareKeys() == keys + 1; }))
            << "no key for " << commonName.toStdString();
        request->setCommonName(commonName);
        request->setOrganization("Talvor");
        QSignalSpy created(request.get(), &CertificateRequest::requestCreated);
        request->createRequest();
        // Checked without waiting: the signal has to arrive before createRequest returns.
        EXPECT_EQ(created.count(), 1) << "not saved: " << commonName.toStdString();
        return request;
    }

    static KeyStoreModel *keyStores;
};

KeyStoreModel *CertificateRequestTest::keyStores = nullptr;

TEST_F(CertificateRequestTest, ListsAlgorithmsOfTheTokenProvider)
{
    CertificateRequest request;
    // Until init there is no chosen algorithm, shown as -1, and no list of locations.
    EXPECT_EQ(request.prKeyAlgorithmId(), -1);
    EXPECT_EQ(request.prKeyLocation(), nullptr);
    // Constructing the object is enough to create the folder.
    EXPECT_TRUE(QDir(directory).exists());
    EXPECT_TRUE(directory.endsWith("/CertificateRequest/"));

    // Without a key store model init leaves the algorithm list empty instead of failing.
    request.init();
    EXPECT_EQ(request.prKeyAlgorithmId(), -1) << "no key store model";
    EXPECT_EQ(request.prKeyAlgorithm()->rowCount(), 0);

    request.setKeyStoreModel(keyStores);
    request.init();
    EXPECT_EQ(request.prKeyAlgorithmId(), CertificateRequest::RSA2048);
    EXPECT_EQ(request.prKeyAlgorithm()->rowCount(), 3);
    EXPECT_NE(request.prKeyLocation(), nullptr);
    EXPECT_EQ(request.prKeyLocationId(), KeyStoreModel::Unknown) << "no location chosen";
    EXPECT_EQ(request.privateKeyLocation(), "");
    request.init();
    // The second call adds the same three entries again, 3 + 3 = 6, so init is meant to be called
    // once per object.
    EXPECT_EQ(request.prKeyAlgorithm()->rowCount(), 6) << "a second init appends";

    const QString provider = "qca-talvor-pkcs11";
    QVariantMap config = QCA::getProviderConfig(provider);
    config.insert("ec", true);
    QCA::setProviderConfig(provider, config);
    CertificateRequest withCurves;
    withCurves.setKeyStoreModel(keyStores);
    withCurves.init();
    config.insert("ec", false);
    // Restored before the checks, because the configuration belongs to the whole process and later
    // tests expect three algorithms.
    QCA::setProviderConfig(provider, config);
    EXPECT_EQ(withCurves.prKeyAlgorithmId(), CertificateRequest::EC384);
    EXPECT_EQ(withCurves.prKeyAlgorithm()->rowCount(), 4);
}

TEST_F(CertificateRequestTest, SavesVerifiableRequestsUnderUniqueNames)
{
    CertificateRequest idle;
    idle.setKeyStoreModel(keyStores);
    idle.init();
    QSignalSpy idleDone(&idle, &CertificateRequest::createKeyPairDone);
    idle.createKeyPair();
    // Delivers queued signals, so that a count of zero means none was sent and not merely that it
    // is still waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(idleDone.count(), 0) << "no location chosen";
    QSignalSpy missing(&idle, &CertificateRequest::missingPrivateKey);
    idle.setCommonName("Nobody");
    idle.createRequest();
    EXPECT_EQ(missing.count(), 1);
    // Saving without a key reports failure through its result too.
    EXPECT_FALSE(idle.saveRequest());

    const auto first = savedRequest("Ivan");
    EXPECT_EQ(first->fileName(), "Ivan.csr");
    EXPECT_EQ(first->filePath(), file("Ivan.csr"));
    EXPECT_TRUE(opensslAccepts(file("Ivan.csr")));
    EXPECT_EQ(first->publicKeyTypeAlgorithm(), "RSA");
    EXPECT_EQ(first->privateKeyLocation(), qtTrId("qca-me-softhsm"));
    EXPECT_EQ(first->prKeyLocationId(), KeyStoreModel::SoftHSM);
    // Even a saved request still reports itself null and has no serial number.
    EXPECT_TRUE(first->isNull());
    EXPECT_TRUE(first->serialNumber().isEmpty());

    // The returned object is dropped at once; its file, "Ivan (1).csr", stays and pushes the next
    // one to "Ivan (2).csr".
    savedRequest("Ivan");
    const auto third = savedRequest("Ivan");
    EXPECT_EQ(third->fileName(), "Ivan (2).csr");
    EXPECT_TRUE(QFile::exists(file("Ivan (1).csr")));
    EXPECT_TRUE(QFile::exists(file("Ivan (2).csr")));

    // A name that already counts goes on counting; setters add beside earlier values.
    third->setCommonName("Ivan (4)");
    // Takes the name the request would use. The number in it is raised from 4 to 5, instead of a
    // second counter being added as in "Ivan (4) (1)". The common name itself keeps its 4.
    QFile::copy(file("Ivan.csr"), file("Ivan (4).csr"));
    third->setSnils("12345678901");
    third->createRequest();
    EXPECT_EQ(third->fileName(), "Ivan (5).csr");
    EXPECT_EQ(third->commonName(), "Ivan (4)");
    // The number passed to setSnils must not turn up in the subject that openssl prints.
    EXPECT_FALSE(subjectOf(file("Ivan (5).csr")).contains("12345678901"));
}

TEST_F(CertificateRequestTest, KeepsRequestsInsideTheirFolder)
{
    const auto request = savedRequest("Ivan");
    // A path leading upwards, the bare parent directory and a name with a separator. Each would
    // leave the folder or point into another if used as a file name unchanged.
    for (const QString &name : {QString("../../x"), QString(".."), QString("a/b")}) {
        request->setCommonName(name);
        // The result is ignored: refusing the name and saving under a changed one are both
        // acceptable, as long as nothing lands outside.
        request->saveRequest();
    }
    QStringList outside;
    const QString homePath = QString::fromStdString(home.path().string());
    // Looks in the home directory and in its parent, where a path with steps upwards could have
    // ended.
    for (const QString &path : {homePath + "/x.csr", homePath + "/../x.csr"}) {
        if (QFile::exists(path))
            outside.append(path);
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
    for (const QString &name : QDir(directory).entryList(QDir::Files))
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

TEST_F(CertificateRequestTest, EditRenamesWithTheTokenKeyOrKeepsTheOldFile)
{
    savedRequest("Ivan");
    {
        // Loads the saved file; the private key is not in it and has to be found on the token.
        CertificateRequest edited(file("Ivan.csr"), keyStores);
        EXPECT_EQ(edited.commonName(), "Ivan");
        // For a request, issuer gives the organization, which savedRequest set to "Talvor".
        EXPECT_EQ(edited.issuer(), "Talvor");
        edited.setCommonName("Petr");
        QSignalSpy created(&edited, &CertificateRequest::requestCreated);
        // Turning edit mode on saves at once: the request is signed again under the new name and
        // the old file is removed.
        edited.setEditMode(true);
        EXPECT_EQ(created.count(), 1);
        // The location was not set here; it follows from where the matching key was found.
        EXPECT_EQ(edited.prKeyLocationIndex(), userLocation(edited));
    }
    EXPECT_TRUE(QFile::exists(file("Petr.csr")));
    EXPECT_FALSE(QFile::exists(file("Ivan.csr")));
    EXPECT_TRUE(opensslAccepts(file("Petr.csr")));

    // Same name again: written in place, not deleted.
    {
        CertificateRequest again(file("Petr.csr"), keyStores);
        again.setEditMode(true);
    }
    EXPECT_EQ(QDir(directory).entryList(QDir::Files), QStringList{"Petr.csr"});

    // A request whose key is on no token.
    QFile::copy(fixture("leaf.csr"), file("Ivan.csr"));
    // The name "Ivan.csr" is free again after the rename above, which the copy relies on, since
    // QFile::copy does not overwrite.
    CertificateRequest keyless(file("Ivan.csr"), keyStores);
    keyless.setCommonName("Olga");
    QSignalSpy missing(&keyless, &CertificateRequest::missingPrivateKey);
    // Signing fails for want of the key, so the old file must survive; removing it first would
    // lose the request.
    keyless.setEditMode(true);
    EXPECT_EQ(missing.count(), 1);
    EXPECT_FALSE(keyless.saveRequest());
    EXPECT_TRUE(QFile::exists(file("Ivan.csr")));
    EXPECT_FALSE(QFile::exists(file("Olga.csr")));
}

// Uses the plain fixture, as listing and deleting files needs no token, so it runs without the
// providers too.
TEST_F(RequestHome, ModelFollowsTheFolder)
{
    CertificateRequestModel model;
    // Called while the folder is empty; the files added below must then appear without another
    // call.
    model.init();
    EXPECT_EQ(model.rowCount(), 0);

    QFile::copy(fixture("leaf.csr"), file("leaf.csr"));
    QFile::copy(fixture("notes.txt"), file("notes.txt"));
    QFile broken(file("broken.csr"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a request\n");
    broken.close();
    // Two of the three files count: the text file is left out by its extension, while the
    // unreadable request is still listed.
    ASSERT_TRUE(spinUntil([&] { return model.rowCount() == 2; }));

    const auto value = [&](int row, int role) { return model.data(model.index(row), role); };
    // Rows follow the file names, so "broken.csr" is row 0, with an empty name, and "leaf.csr" is
    // row 1.
    EXPECT_EQ(value(0, CertificateRequestModel::NameRole).toString(), "");
    EXPECT_EQ(value(1, CertificateRequestModel::NameRole).toString(), "Talvor Test Root");
    EXPECT_EQ(value(1, CertificateRequestModel::IssuerRole).toString(), "Leaf Org");
    EXPECT_NE(value(1, CertificateRequestModel::CertificateRole).value<CertificateRequest *>(), nullptr);
    for (int row : {0, 1})
        EXPECT_EQ(value(row, CertificateRequestModel::TypeRole).toInt(), 5);
    // With two rows, row 2 is the first one past the end.
    EXPECT_FALSE(value(2, CertificateRequestModel::NameRole).isValid());

    // Rows -1 and 2 do not exist, and row 0 holds no readable request; none of these calls may
    // delete a file.
    for (int row : {-1, 2, 0})
        model.remove(row);
    EXPECT_TRUE(QFile::exists(file("broken.csr")));
    EXPECT_TRUE(QFile::exists(file("leaf.csr")));
    model.remove(1);
    EXPECT_FALSE(QFile::exists(file("leaf.csr")));
    // The file is gone as soon as remove returns, but the row follows only when the model notices
    // the change in the folder.
    EXPECT_TRUE(spinUntil([&] { return model.rowCount() == 1; }));
}

TEST_F(CertificateRequestTest, ImportedKeyBundleDropsOnlyItsRequest)
{
    // No request object has been constructed yet in this test, so the folder may not exist.
    ASSERT_TRUE(QDir().mkpath(directory));
    const std::string other = file("a-other.csr").toStdString();
    // Makes a request with a different key. Its "a-" prefix lists it before the matching one, so a
    // model that simply dropped the first request would be caught.
    ASSERT_EQ(TestSupport::Process::run({"openssl", "req", "-config", fixture("req.cnf").toStdString(), "-new", "-key",
                                         fixture("root.key").toStdString(), "-subj", "/CN=Other", "-out", other})
                  .exitCode,
              0);
    QFile::copy(fixture("leaf.csr"), file("b-leaf.csr"));

    CertificateRequestModel model;
    // Setting the key store model also fills the list: the rows are there without a call to init.
    model.setKeyStoreModel(keyStores);
    ASSERT_EQ(model.rowCount(), 2);
    // Starts from an empty token, so that entries left by other tests play no part in the import.
    ASSERT_TRUE(emptyUserToken(*keyStores));
    ASSERT_TRUE(keyStores->keyBundleFromFile(fixture("leaf.p12"), "secret"));
    keyStores->importKeyBundle();
    // The import finishes later, and the request goes once its key has arrived with a certificate.
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(file("b-leaf.csr")); }, StoreLoadTimeoutMs));
    EXPECT_TRUE(QFile::exists(file("a-other.csr")));
    EXPECT_TRUE(spinUntil([&] { return model.rowCount() == 1; }));
    EXPECT_TRUE(emptyUserToken(*keyStores));
}

TEST_F(CertificateRequestTest, DamagedRequestFilesCrashNeitherTheListNorAnImport)
{
    ASSERT_TRUE(QDir().mkpath(directory));
    for (const char *name : {"extended.csr", "damaged-oid.csr", "damaged-extension.csr", "ec.csr", "leaf.csr"})
        ASSERT_TRUE(QFile::copy(fixture(name), file(name))) << name;

    CertificateRequestModel model;
    model.setKeyStoreModel(keyStores);
    // Damaged files get a row like the others instead of being left out.
    ASSERT_EQ(model.rowCount(), 5);
    QStringList names;
    QStringList algorithms;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        names.append(model.data(index, CertificateRequestModel::NameRole).toString());
        // Dereferenced for each row, so even a damaged file must come with a request object, whose
        // algorithm is then empty.
        algorithms.append(model.data(index, CertificateRequestModel::CertificateRole)
                              .value<CertificateRequest *>()
                              ->publicKeyTypeAlgorithm());
    }
    // In name order: damaged-extension, damaged-oid, ec (a key QCA cannot hold), extended, leaf.
    EXPECT_EQ(names, (QStringList{"", "", "", "Extended", "Talvor Test Root"}));
    EXPECT_EQ(algorithms, (QStringList{"", "", "", "RSA", "RSA"}));

    ASSERT_TRUE(emptyUserToken(*keyStores));
    ASSERT_TRUE(keyStores->keyBundleFromFile(fixture("leaf.p12"), "secret"));
    keyStores->importKeyBundle();
    // The matching request comes last in name order, after the damaged ones, so handling these
    // must not stop the import from reaching it.
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(file("leaf.csr")); }, StoreLoadTimeoutMs));
    // Five rows less the one whose key was imported.
    EXPECT_TRUE(spinUntil([&] { return model.rowCount() == 4; }));
    EXPECT_TRUE(QFile::exists(file("damaged-oid.csr")));
    EXPECT_TRUE(emptyUserToken(*keyStores));
}

// Requests of a DSA key whose public value y is no key: negative, 1 and p. OpenSSL decodes each, and
// QCA's OpenSSL plug-in dereferences a null key for the negative one once an imported DSA key bundle
// is compared with it. Each is listed without a request, and the import drops only the request of
// the bundle's own key.
TEST_F(CertificateRequestTest, RequestsWithAKeyOpensslRefusesSurviveTheImportOfADsaKeyBundle)
{
    ASSERT_TRUE(QDir().mkpath(directory));
    for (const char *name : {"dsa-negative.csr", "dsa-one.csr", "dsa-p.csr", "dsa.csr"})
        ASSERT_TRUE(QFile::copy(fixture(name), file(name))) << name;

    CertificateRequestModel model;
    model.setKeyStoreModel(keyStores);
    // Requests with an unusable key are listed too, so all four files have a row.
    ASSERT_EQ(model.rowCount(), 4);
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.data(model.index(row), CertificateRequestModel::NameRole).toString());
    // Names sort by character code, where "-" comes before ".", so "dsa.csr" is last and the three
    // without a usable key come first.
    EXPECT_EQ(names, (QStringList{"", "", "", "Dsa Holder"}));

    ASSERT_TRUE(emptyUserToken(*keyStores));
    ASSERT_TRUE(keyStores->keyBundleFromFile(fixture("dsa.p12"), "secret"));
    keyStores->importKeyBundle();
    // Only the request made with the bundle's key may go, which leaves three of the four rows.
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(file("dsa.csr")); }, StoreLoadTimeoutMs));
    EXPECT_TRUE(spinUntil([&] { return model.rowCount() == 3; }));
    EXPECT_TRUE(QFile::exists(file("dsa-negative.csr")));
    EXPECT_TRUE(emptyUserToken(*keyStores));
}

} // namespace
