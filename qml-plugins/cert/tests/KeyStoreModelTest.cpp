/*
 * Drives KeyStoreModel against QCA's key stores: listing, importing and removing entries, and
 * refusing bad input files. The fixture builds a model per test, waits until the system rows are
 * in and the model is idle, then empties the user token. Imports and removals finish later, so a
 * test starts one and runs the event loop with spinUntil until a row or signal appears. The token
 * and the provider configuration belong to the process and outlive a model, so tests must not
 * leave entries or settings that the next one trips over. Two tests start processes of their own,
 * for a cold start and for a run without the token provider.
 */
#include "KeyStoreModel.h"
#include "CertFiles.h"
#include "CertTestSupport.h"
#include "CertificateRequest.h"
#include "ComboBoxModel.h"

#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CertTests;

namespace {

// A file that cannot be opened gives an empty array and no error, so a caller has to check for
// that, or a refusal it expects could come from the missing data.
QByteArray fixtureBytes(const QString &name)
{
    QFile file(fixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CPU time the calling thread spent in `work`, in seconds: what a freeze of the UI thread costs,
// whatever else the machine runs meanwhile.
double threadSeconds(const std::function<void()> &work)
{
    // The clock counts the calling thread only: waiting costs nothing, and work handed to another
    // thread is not seen. Seconds and nanoseconds are joined into one number, so 1 s and 500000000
    // ns give 1.5.
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
    };
    const double start = now();
    work();
    return now() - start;
}

// One model over the process's key stores, its rows and signals read as QML reads them.
class KeyStoreModelTest : public testing::Test {
protected:
    // The order matters: the system rows have to be complete and the model idle before the token
    // is emptied, or entries still being loaded could turn up after the clean-up.
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies may rely on model
        // being set.
        if (withoutProviders())
            GTEST_SKIP() << "runs only with the stand-in providers";
        model = std::make_unique<KeyStoreModel>();
        // In Warning mode a broken model contract, such as wrong row signals, is logged and does
        // not fail the test by itself.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        ASSERT_TRUE(spinUntil([this] { return rows(KeyStoreModel::System).size() == bundleRecords().size(); },
                              StoreLoadTimeoutMs))
            << "system rows: " << rows(KeyStoreModel::System).size();
        ASSERT_TRUE(spinUntil([this] { return !model->isBusy(); }, StoreLoadTimeoutMs));
        ASSERT_TRUE(emptyUserToken(*model)) << "entries of an earlier test in this process";
    }

    // Collects row numbers at the moment of the call. They shift as entries come and go, so tests
    // ask again after an import or a removal instead of keeping old ones.
    QList<int> rows(int type) const
    {
        QList<int> found;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (value(row, KeyStoreModel::TypeRole).toInt() == type)
                found.append(row);
        }
        return found;
    }

    // A row or role out of range gives an invalid QVariant, which reads as 0, an empty string or a
    // null pointer, depending on the conversion.
    QVariant value(int row, int role) const { return model->data(model->index(row), role); }
    Certificate *certificate(int row) const
    {
        return value(row, KeyStoreModel::CertificateRole).value<Certificate *>();
    }

    // The row of the token entry with that common name, or -1.
    int userRow(const QString &commonName) const
    {
        // Only token rows are searched, so a system certificate of the same name is not mistaken
        // for an imported one. With two matches the first row wins.
        for (int row : rows(KeyStoreModel::SmartCard)) {
            if (certificate(row)->commonName() == commonName)
                return row;
        }
        return -1;
    }

    // Members are destroyed in reverse order, so the tester, which watches the model, goes before
    // the model does.
    std::unique_ptr<KeyStoreModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(KeyStoreModelTest, ListsTheSystemBundleAsSystemRows)
{
    for (int row : rows(KeyStoreModel::System)) {
        expectMatchesOpenssl(*certificate(row));
        const QString name = value(row, KeyStoreModel::NameRole).toString();
        const QString commonName = certificate(row)->commonName();
        // The shown name falls back to the organizational unit when a certificate has no common
        // name, so a row is not left blank for lack of one.
        EXPECT_EQ(name, commonName.isEmpty() ? certificate(row)->subjectOrganizationalUnit() : commonName);
        EXPECT_FALSE(value(row, KeyStoreModel::EntryIdRole).toString().isEmpty());
        // The same object has to come back by both ways, through the certificate role and through
        // the entry, so the pointers are compared, not the contents.
        EXPECT_EQ(value(row, KeyStoreModel::KeyStoreEntryRole).value<KeyStoreEntry *>()->certificate(),
                  certificate(row));
    }
    // One row past the last and one role past EntryIdRole: both must give an invalid value rather
    // than a neighbour's.
    EXPECT_FALSE(value(model->rowCount(), KeyStoreModel::NameRole).isValid());
    EXPECT_FALSE(value(0, KeyStoreModel::EntryIdRole + 1).isValid());
}

// QCA names a system store's entries after their certificates' attributes, which it reads as
// Latin-1: the entry of "NetLock Arany (Class Gold) Főtanúsítvány" read "FÅ\u0091tanÃºsÃ\u00adtvÃ¡ny".
TEST_F(KeyStoreModelTest, NamesEntriesOfUtf8CertificatesAsTheirCommonNamesRead)
{
    const QString netLock = QStringLiteral("NetLock Arany (Class Gold) F\u0151tan\u00fas\u00edtv\u00e1ny");
    int named = 0;
    int netLockRow = -1;
    for (int row : rows(KeyStoreModel::System)) {
        auto *entry = value(row, KeyStoreModel::KeyStoreEntryRole).value<KeyStoreEntry *>();
        if (certificate(row)->commonName() == netLock)
            netLockRow = row;
        // Entries that QCA named after the common name alone.
        if (entry->data()->name() != certificate(row)->qcaCertificate().commonName())
            continue;
        ++named;
        EXPECT_EQ(entry->name(), certificate(row)->commonName());
    }
    // Proves that the loop compared something: if QCA's naming changed, all entries could be
    // skipped and the test would pass empty.
    EXPECT_GT(named, 0);
    // System bundles differ between machines. The skip comes after the general check, so a failure
    // found there is still reported.
    if (netLockRow < 0)
        GTEST_SKIP() << "this machine's system bundle lacks " << netLock.toStdString();
    EXPECT_EQ(value(netLockRow, KeyStoreModel::KeyStoreEntryRole).value<KeyStoreEntry *>()->name(), netLock);
    EXPECT_EQ(value(netLockRow, KeyStoreModel::NameRole).toString(), netLock);
}

TEST_F(KeyStoreModelTest, OffersTheUserTokenAsTheOnlyKeyLocation)
{
    EXPECT_TRUE(model->isProviderAvailable());
    ASSERT_NE(model->findKeyStore("USER"), nullptr);
    EXPECT_EQ(model->findKeyStore("USER")->type(), QCA::KeyStore::SmartCard);
    ASSERT_EQ(model->certLocation()->rowCount(), 1);
    // The location's type, "USER", is the id under which findKeyStore finds the token, so the two
    // have to stay equal.
    const ComboBoxModel::Item location = model->certLocations()->item(0);
    EXPECT_EQ(location.id, KeyStoreModel::SoftHSM);
    EXPECT_EQ(location.name, "qca-me-softhsm");
    EXPECT_EQ(location.type, "USER");
    EXPECT_EQ(model->certLocationId(), KeyStoreModel::SoftHSM);
    // Read back from QCA, which holds the provider's configuration for the whole process, and not
    // from the model.
    EXPECT_EQ(QCA::getProviderConfig("qca-talvor-pkcs11").value("allow_load_rootca"), QVariant(true));
}

// Import takes two steps: certificateFromPEMFile loads the file and holds the certificate, then
// importCertificate writes the held one to the token. The failed load at the start must not get in
// the way of the second.
TEST_F(KeyStoreModelTest, ImportsAPemCertificateIntoTheUserToken)
{
    EXPECT_FALSE(model->certificateFromPEMFile(fixture("missing.pem")));
    ASSERT_TRUE(model->certificateFromPEMFile(fixture("user.pem")));
    EXPECT_EQ(model->importedCertificateFileName(), "user.pem");
    EXPECT_EQ(model->importedCertificateCommonName(), "Imported User");
    EXPECT_TRUE(model->importedCertificateIsRoot());
    // The spy exists before the import starts, since a signal emitted earlier would be lost.
    QSignalSpy written(model.get(), &KeyStoreModel::entryWrittenChanged);
    model->importCertificate();
    // The row and the signal are waited for separately, so the test does not depend on which of
    // them comes first.
    ASSERT_TRUE(spinUntil([&] { return userRow("Imported User") >= 0; }));
    ASSERT_TRUE(spinUntil([&] { return written.count() == 1; }));
    // The argument runs against intuition: entryWrittenChanged carries false when an entry was
    // written and true when nothing was. entryRemovedChanged, below, carries true for success.
    EXPECT_FALSE(written.at(0).at(0).toBool()) << "an entry was written";
    const int row = userRow("Imported User");
    EXPECT_EQ(value(row, KeyStoreModel::NameRole).toString(), "Imported User");
    EXPECT_EQ(value(row, KeyStoreModel::IssuerRole).toString(), "Imported User");
    EXPECT_EQ(certificate(row)->privateKeyAvailability(), "qca-p-la-private_not_available");

    QSignalSpy removed(model.get(), &KeyStoreModel::entryRemovedChanged);
    model->removeCertificate(value(row, KeyStoreModel::EntryIdRole).toString());
    ASSERT_TRUE(spinUntil([&] { return removed.count() == 1; }));
    EXPECT_TRUE(removed.at(0).at(0).toBool());
    EXPECT_TRUE(spinUntil([&] { return userRow("Imported User") < 0; }));
}

// The leaf in leaf.p12 has the same common name as the root that issued it, so the name alone
// cannot tell them apart in these checks.
TEST_F(KeyStoreModelTest, ImportsAPkcs12KeyBundleIntoTheUserToken)
{
    ASSERT_TRUE(model->keyBundleFromFile(fixture("leaf.p12"), "secret"));
    const QCA::KeyBundle bundle = QCA::KeyBundle::fromFile(fixture("leaf.p12"), QCA::SecureArray("secret"));
    EXPECT_EQ(model->importedCertificateFileName(), "leaf.p12");
    EXPECT_EQ(model->importedCertificateCommonName(), "Talvor Test Root");
    EXPECT_FALSE(model->importedCertificateIsRoot()) << "issued by the root of the same name";
    QList<QCA::PublicKey> bundles;
    // Connected without a context object, the lambda runs directly in the emitting thread, so the
    // key is in the list as soon as the signal has been sent.
    QObject::connect(model.get(), &KeyStoreModel::keyBundleWritten,
                     [&bundles](const QCA::PublicKey &key) { bundles.append(key); });
    model->importKeyBundle();
    ASSERT_TRUE(spinUntil([&] { return userRow("Talvor Test Root") >= 0; }));
    const int row = userRow("Talvor Test Root");
    EXPECT_EQ(certificate(row)->privateKeyAvailability(), "qca-p-la-private_available");
    EXPECT_EQ(value(row, KeyStoreModel::IssuerRole).toString(), "Talvor Test Root");
    // The size is not waited for: keyBundleWritten has to be sent by the time the new row can be
    // seen.
    ASSERT_EQ(bundles.size(), 1);
    // The signal hands out the public key only; it is compared with the one derived from the
    // private key that QCA reads from the same file.
    EXPECT_EQ(bundles.first(), bundle.privateKey().toPublicKey());

    model->removeCertificate(value(row, KeyStoreModel::EntryIdRole).toString());
    EXPECT_TRUE(spinUntil([&] { return userRow("Talvor Test Root") < 0; }));
}

// error() keeps the result of the last load, so the order of the calls is part of the test. The
// first three failures give three different errors, each replacing the one before.
TEST_F(KeyStoreModelTest, ReportsWhyAKeyBundleFileCouldNotBeReadUntilOneLoads)
{
    EXPECT_EQ(model->error(), KeyStoreModel::NoError) << "before any load";
    EXPECT_FALSE(model->keyBundleFromFile(fixture("leaf.p12"), "wrong"));
    EXPECT_EQ(model->error(), KeyStoreModel::ErrorPassphrase);
    EXPECT_FALSE(model->keyBundleFromFile(fixture("missing.p12"), "secret"));
    EXPECT_EQ(model->error(), KeyStoreModel::ErrorFile);
    EXPECT_FALSE(model->keyBundleFromFile(fixture("root.pem"), "secret"));
    EXPECT_EQ(model->error(), KeyStoreModel::ErrorDecode);
    // Sets ErrorFile again, so that the ErrorDecode expected next has to come from the next load
    // and is not left over from root.pem.
    model->keyBundleFromFile(fixture("missing.p12"), "secret");
    EXPECT_FALSE(model->keyBundleFromFile(fixture("keyonly.p12"), "secret"));
    EXPECT_EQ(model->error(), KeyStoreModel::ErrorDecode) << "a bundle without certificates";
    model->keyBundleFromFile(fixture("missing.p12"), "secret");
    EXPECT_FALSE(model->keyBundleFromFile(fixture("damaged.p12"), "secret"));
    EXPECT_EQ(model->error(), KeyStoreModel::ErrorDecode) << "a certificate with a damaged extension";
    // The import data is filled only by a load that succeeds, so after this row of failures there
    // is nothing that importKeyBundle could write.
    EXPECT_TRUE(model->importedCertificateFileName().isEmpty()) << "nothing was taken";
    ASSERT_TRUE(model->keyBundleFromFile(fixture("leaf.p12"), "secret"));
    EXPECT_EQ(model->error(), KeyStoreModel::NoError) << "the error of the failure before";
}

// Each loader of a file the user picks, on what is no such file: a FIFO that a writer holds open
// (read to its end, it would freeze the program), a link to /dev/zero (it would fill the memory) and
// a sound file grown past the limit. Each must be refused at once.
TEST_F(KeyStoreModelTest, RefusesAFifoADeviceAndAnOversizedFileAtOnce)
{
    const TestSupport::TempDir folder("cert-hostile-files");
    // As many newlines as the limit allows. Added to a sound file, they put it over the limit by
    // exactly the length of that file.
    const QString padding(int(CertFiles::MaxBytes), QLatin1Char('\n'));
    // One table for three loaders, so that they are held to the same rule. Each loads function
    // returns true when it took something from the path, whatever the loader itself returns.
    const struct {
        const char *name;
        QByteArray sound;
        std::function<bool(const QString &)> loads;
    } loaders[] = {
        {"certificate", fixtureBytes("user.pem"),
         [this](const QString &path) { return model->certificateFromPEMFile(path); }},
        {"request", fixtureBytes("leaf.csr"),
         [this](const QString &path) { return !CertificateRequest(path, model.get()).qcaRequest().isNull(); }},
        {"key bundle", fixtureBytes("leaf.p12"),
         [this](const QString &path) {
             const bool loaded = model->keyBundleFromFile(path, "secret");
             // A refused key bundle has to report ErrorFile: ErrorDecode would mean that its
             // content had been read and parsed first.
             EXPECT_TRUE(loaded || model->error() == KeyStoreModel::ErrorFile) << model->error();
             return loaded;
         }},
    };
    // Only ends a hang: a refused file is never read.
    constexpr auto patience = std::chrono::seconds(30);
    int number = 0;
    for (const auto &loader : loaders) {
        // An empty array would mean that the fixture is missing, and the grown file would then be
        // refused for its content.
        ASSERT_FALSE(loader.sound.isEmpty());
        const std::filesystem::path fifo = folder / ("fifo-" + std::to_string(++number));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // On Linux, opening a FIFO for reading and writing succeeds without waiting for the other
        // end, and the descriptor counts as a writer. A loader that read from the FIFO would
        // therefore wait for data and never meet its end.
        int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::filesystem::path zero = folder / ("zero-" + std::to_string(number));
        std::filesystem::create_symlink("/dev/zero", zero);
        const std::filesystem::path grown = folder / ("grown-" + std::to_string(number));
        {
            // The inner block closes the file, which flushes it to disk, before a loader opens it
            // by path.
            QFile file(QString::fromStdString(grown.string()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(loader.sound);
            file.write(padding.toLatin1());
        }
        for (const auto &path : {fifo, zero, grown}) {
            SCOPED_TRACE(std::string(loader.name) + " from " + path.filename().string());
            // The load runs on a thread of its own, so that a hang ends in a failed check after
            // the wait and not in a hung test program. Without launch::async the call might be
            // deferred, and wait_for would never report it ready.
            auto load = std::async(std::launch::async, loader.loads, QString::fromStdString(path.string()));
            const bool answered = load.wait_for(patience) == std::future_status::ready;
            EXPECT_TRUE(answered) << "still reading";
            if (!answered && writer >= 0) {
                // The end of the FIFO lets a read that waits on it return.
                ::close(writer);
                // Marks the descriptor as closed, so that it is not closed a second time after the
                // loop, when its number may already belong to another file.
                writer = -1;
            }
            // get() blocks until the loader returns, which is why the writer has to be closed
            // before it.
            EXPECT_FALSE(load.get());
        }
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(model->importedCertificateFileName().isEmpty()) << "nothing was taken";
}

// What openssl exports, damaged one field at a time: OpenSSL decodes each bundle once, and QCA gets
// its parts only when every certificate of it passes the check of single certificates.
TEST_F(KeyStoreModelTest, TakesAKeyBundleOnlyWhenOpensslDecodesAllOfIt)
{
    // A damaged integrity check gives ErrorPassphrase, not ErrorDecode: in PKCS #12 that check is
    // keyed with the passphrase, so a changed check value and a wrong passphrase look the same.
    // The other refused files fail as ErrorDecode.
    const struct {
        const char *file;
        bool loads;
        KeyStoreModel::Error error;
    } bundles[] = {
        {"zeroed.p12", false, KeyStoreModel::ErrorDecode},
        {"zeroed-legacy.p12", false, KeyStoreModel::ErrorDecode},
        {"damaged-chain.p12", false, KeyStoreModel::ErrorDecode},
        {"damaged-mac.p12", false, KeyStoreModel::ErrorPassphrase},
        {"cut.p12", false, KeyStoreModel::ErrorDecode},
        {"elliptic.p12", false, KeyStoreModel::ErrorDecode},
        {"legacy.p12", true, KeyStoreModel::NoError},
        {"leaf.p12", true, KeyStoreModel::NoError},
    };
    for (const auto &bundle : bundles) {
        SCOPED_TRACE(bundle.file);
        // An error no case expects, and no certificate held from the case before.
        model->keyBundleFromFile(fixture("missing.p12"), "secret");
        // The failed load sets the error only; the held bundle has to be dropped separately, or a
        // name left from an earlier case could be read as this one's.
        model->resetImportedKeyBundle();
        EXPECT_EQ(model->keyBundleFromFile(fixture(bundle.file), "secret"), bundle.loads);
        EXPECT_EQ(model->error(), bundle.error);
        if (!bundle.loads)
            continue;
        EXPECT_EQ(model->importedCertificateCommonName(), "Talvor Test Root");
    }
    // QCA reads the same file on its own here, which gives a key to compare with that does not
    // depend on the model's decoding.
    const QCA::KeyBundle reference = QCA::KeyBundle::fromFile(fixture("legacy.p12"), QCA::SecureArray("secret"));
    ASSERT_TRUE(model->keyBundleFromFile(fixture("legacy.p12"), "secret"));
    QList<QCA::PublicKey> written;
    QObject::connect(model.get(), &KeyStoreModel::keyBundleWritten,
                     [&written](const QCA::PublicKey &key) { written.append(key); });
    model->importKeyBundle();
    ASSERT_TRUE(spinUntil([&] { return written.size() == 1; }));
    EXPECT_EQ(written.first(), reference.privateKey().toPublicKey());
    // Looked up without another wait: once keyBundleWritten has been sent, the row has to be
    // there.
    const int row = userRow("Talvor Test Root");
    ASSERT_GE(row, 0);
    // Read back from the token through the entry, so the chain and the name have survived the
    // import and not just the loading.
    const QCA::KeyBundle imported =
        value(row, KeyStoreModel::KeyStoreEntryRole).value<KeyStoreEntry *>()->data()->keyBundle();
    EXPECT_EQ(imported.certificateChain().size(), 2) << "the leaf and its root";
    EXPECT_EQ(imported.name(), "leaf");
}

// The passphrase's iteration count makes a hostile bundle freeze the UI thread for as long as it
// wants: it is paid once, when OpenSSL decodes the bundle, and never again by QCA.
TEST_F(KeyStoreModelTest, PaysTheIterationCountOfAKeyBundleOnce)
{
    const QByteArray data = fixtureBytes("slow.p12");
    const double once = threadSeconds([&data] {
        // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a copy and
        // data stays as it is.
        auto bytes = reinterpret_cast<const unsigned char *>(data.constData());
        PKCS12 *bundle = d2i_PKCS12(nullptr, &bytes, data.size());
        // A failed ASSERT leaves only the lambda. The test goes on with a time close to zero, and
        // the comparison at the end fails as well.
        ASSERT_TRUE(bundle);
        EVP_PKEY *key = nullptr;
        X509 *certificate = nullptr;
        // This call checks the integrity value and decrypts the contents, which is where the
        // iterations are spent; d2i_PKCS12 above only parses the structure.
        EXPECT_EQ(PKCS12_parse(bundle, "secret", &key, &certificate, nullptr), 1);
        EVP_PKEY_free(key);
        X509_free(certificate);
        PKCS12_free(bundle);
    });
    bool loaded = false;
    const double load = threadSeconds([&] { loaded = model->keyBundleFromFile(fixture("slow.p12"), "secret"); });
    EXPECT_TRUE(loaded);
    // The factor lies between one decoding and two. If one takes 0.4 s, the limit is 0.6 s, while
    // a second decoding by QCA would bring the load to about 0.8 s.
    EXPECT_LT(load, 1.5 * once) << "one decoding takes " << once << " s";
}

// A bundle's iteration counts are the file's to choose, and its key derivations run on the UI thread:
// at 2^31-1, that of the integrity check, of the encrypted certificates or of the key would each hold
// it for minutes. Each is refused before any derivation runs, with the reason in the log, and a bundle
// at openssl's default count still loads.
TEST_F(KeyStoreModelTest, RefusesAKeyBundleWhoseIterationCountWouldFreezeTheUi)
{
    // One derivation in each file has the huge count and the other two have 2048: 2147483647 +
    // 4096 = 2147487743. That sum no longer fits a signed 32-bit integer, so it has to be added up
    // in a wider type, or it would turn negative and pass under the limit.
    for (const char *file : {"endless-mac.p12", "endless-certificates.p12", "endless-key.p12"}) {
        SCOPED_TRACE(file);
        const MessageLog log;
        // Starts as true, so the check below passes only if the load has really returned false.
        bool loaded = true;
        const double seconds = threadSeconds([&] { loaded = model->keyBundleFromFile(fixture(file), "secret"); });
        EXPECT_FALSE(loaded);
        // CPU time of this thread, so a busy machine does not push a quick refusal over the limit.
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(model->error(), KeyStoreModel::ErrorDecode);
        // 2^31-1 and twice openssl's 2048.
        EXPECT_TRUE(log.contains(QStringLiteral("Key bundle %1 not loaded: its key derivations take 2147487743 "
                                                "iterations, more than the 600000 an import may take")
                                     .arg(file)))
            << log.lines().join('\n').toStdString();
    }
    // The counts add up over the derivations: three at 2048 make 6144, far below the 600000
    // allowed.
    EXPECT_TRUE(model->keyBundleFromFile(fixture("leaf.p12"), "secret"));
}

// Bundles that openssl made of the leaf's RSA key with one byte of p or of d changed, so that their
// integrity check holds: the key must not reach the token as good.
TEST_F(KeyStoreModelTest, RefusesAKeyBundleWithADamagedPrivateKey)
{
    for (const char *file : {"damaged-p.p12", "damaged-d.p12"}) {
        SCOPED_TRACE(file);
        const MessageLog log;
        EXPECT_FALSE(model->keyBundleFromFile(fixture(file), "secret"));
        // ErrorDecode, not ErrorPassphrase: the integrity check passes, so the refusal has to come
        // from examining the RSA key itself.
        EXPECT_EQ(model->error(), KeyStoreModel::ErrorDecode);
        // The text expected ends at the colon, so the reason that follows it is not tied to a
        // wording.
        EXPECT_TRUE(
            log.contains(QStringLiteral("Key bundle %1 not loaded: its private key fails the check: ").arg(file)))
            << log.lines().join('\n').toStdString();
    }
    EXPECT_TRUE(model->importedCertificateFileName().isEmpty()) << "nothing was taken";
}

TEST_F(KeyStoreModelTest, RefusesToRemoveSystemCertificates)
{
    const int systemRow = rows(KeyStoreModel::System).first();
    // Created before the refused removals, so that a signal from either of them would raise the
    // count above the one expected at the end.
    QSignalSpy removed(model.get(), &KeyStoreModel::entryRemovedChanged);
    {
        MessageLog log;
        model->removeCertificate(value(systemRow, KeyStoreModel::EntryIdRole).toString());
        EXPECT_TRUE(log.contains("System certificate cannot be deleted"));
        // An empty id matches no entry and has a message of its own, separate from that for system
        // certificates.
        model->removeCertificate(QString());
        EXPECT_TRUE(log.contains("KeyStore entry ID is empty. Certificate cannot be deleted"));
    }
    // A removal that is requested answers; the refused one never did.
    ASSERT_TRUE(model->certificateFromPEMFile(fixture("user.pem")));
    model->importCertificate();
    ASSERT_TRUE(spinUntil([&] { return userRow("Imported User") >= 0; }));
    model->removeCertificate(value(userRow("Imported User"), KeyStoreModel::EntryIdRole).toString());
    ASSERT_TRUE(spinUntil([&] { return removed.count() > 0; }));
    // Three removals were asked for and one was answered, the one for the token entry.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(rows(KeyStoreModel::System).size(), bundleRecords().size());
}

TEST_F(KeyStoreModelTest, AsksForTheTokenPinThroughTheAskerThread)
{
    // The present settings are read first and only the PIN is changed in them, because
    // setProviderConfig takes the whole map and would otherwise lose allow_load_rootca.
    QVariantMap config = QCA::getProviderConfig("qca-talvor-pkcs11");
    config.insert("pin", "1234");
    QCA::setProviderConfig("qca-talvor-pkcs11", config);
    ASSERT_TRUE(model->certificateFromPEMFile(fixture("user.pem")));
    QSignalSpy written(model.get(), &KeyStoreModel::entryWrittenChanged);
    {
        MessageLog log;
        model->importCertificate();
        // The log shows that the asker has been reached without a password; only then is there a
        // request to reject.
        ASSERT_TRUE(spinUntil([&] { return log.contains("Password is null!"); }));
        model->askerThread()->handler()->reject();
        model->askerThread()->handler()->reject();
        ASSERT_TRUE(spinUntil([&] { return written.count() == 1; }));
        EXPECT_TRUE(written.at(0).at(0).toBool()) << "nothing written without the PIN";
    }
    // The password is handed over before the import starts, so the asker has it when the token
    // asks and no dialog has to answer.
    model->askerThread()->handler()->setPassword(QCA::SecureArray("1234"));
    model->importCertificate();
    // The spy still holds the failed attempt, so the second import is the second signal and is
    // read at index 1.
    ASSERT_TRUE(spinUntil([&] { return written.count() == 2; }));
    EXPECT_FALSE(written.at(1).at(0).toBool());
    ASSERT_TRUE(spinUntil([&] { return userRow("Imported User") >= 0; }));

    // The configuration lasts for the whole process. It is changed back before the removal and
    // before later tests, which use the token without handing over a PIN.
    config.insert("pin", QString());
    QCA::setProviderConfig("qca-talvor-pkcs11", config);
    model->removeCertificate(value(userRow("Imported User"), KeyStoreModel::EntryIdRole).toString());
    EXPECT_TRUE(spinUntil([&] { return userRow("Imported User") < 0; }));
}

// QCA's OpenSSL plug-in loads OpenSSL's providers on a thread of QCA's while the model starts; a
// bundle checked meanwhile in OpenSSL's process-wide context was taken for one that OpenSSL cannot
// read, handed to QCA unchecked and crashed it in every other run. Ten fresh processes each open one
// as the model starts.
TEST(KeyStoreModel, RefusesADamagedKeyBundleOpenedWhileQcaStarts)
{
    if (withoutProviders())
        GTEST_SKIP() << "runs only with the stand-in providers";
    // The first process only starts the others and never builds a model. A child runs this same
    // test, chosen by the name in the string, and goes past this block, so the string has to
    // follow if the test is renamed.
    if (!inFreshProcess()) {
        for (int run = 0; run < 10; ++run)
            EXPECT_TRUE(runInFreshProcess("KeyStoreModel.RefusesADamagedKeyBundleOpenedWhileQcaStarts")) << run;
        return;
    }
    // A plain TEST without the fixture: SetUp waits until the model is idle, and here the bundle
    // has to be opened right after construction, while the start is still running.
    KeyStoreModel model;
    EXPECT_FALSE(model.keyBundleFromFile(fixture("zeroed-legacy.p12"), "secret"));
    EXPECT_EQ(model.error(), KeyStoreModel::ErrorDecode);
}

TEST(KeyStoreModel, WorksWithoutTheTokenProvider)
{
    // The same scheme as above: with the providers present the test starts itself again without
    // them, and the checks below run only in that child.
    if (!withoutProviders()) {
        EXPECT_TRUE(runWithoutProviders("KeyStoreModel.WorksWithoutTheTokenProvider"));
        return;
    }
    // The log has to exist before the model, because the message comes from the model's
    // construction.
    MessageLog log;
    KeyStoreModel model;
    EXPECT_TRUE(log.contains("Provider qca-talvor-pkcs11 not supported!"));
    EXPECT_FALSE(model.isProviderAvailable());
    EXPECT_EQ(model.provider(), nullptr);
    EXPECT_EQ(model.certLocation()->rowCount(), 0);
    // The same -1 that ComboBoxModel::firstId gives for an empty list, so no location is selected.
    EXPECT_EQ(model.certLocationId(), -1);
    EXPECT_FALSE(model.keyBundleFromFile(fixture("leaf.p12"), "secret"));
    ASSERT_TRUE(model.certificateFromPEMFile(fixture("user.pem")));
    // Without a token there is nowhere to write, and no signal is awaited. Reaching the next line
    // shows that the call returns instead of using a missing store.
    model.importCertificate();
    EXPECT_EQ(model.findKeyStore("USER"), nullptr);
}

TEST(ComboBoxModel, FirstIdSortsByTypeAsQt5Did)
{
    ComboBoxModel empty;
    EXPECT_EQ(empty.firstId(), -1);

    ComboBoxModel sorted;
    sorted.append(1, "b", "USER2");
    sorted.append(2, "a", "USER1");
    // "USER1" sorts before "USER2", so the id of the item appended second comes first.
    EXPECT_EQ(sorted.firstId(), 2);
    EXPECT_TRUE(sorted.containsType("USER2"));
    EXPECT_FALSE(sorted.containsType("USER3"));

    ComboBoxModel three;
    for (int id : {1, 2, 3})
        three.append(id, "n", "SAME");
    EXPECT_EQ(three.firstId(), 1);

    // With equal types the sort does not keep the order of insertion: 1, 2, 3, 4 becomes 4, 3, 1,
    // 2, while three items still start with 1. A stable sort would give 1 in both cases and change
    // the location chosen first.
    ComboBoxModel four;
    for (int id : {1, 2, 3, 4})
        four.append(id, "n", "SAME");
    // firstId() sorts the model's own items, so it has to run before the item() checks below,
    // which read the new order.
    EXPECT_EQ(four.firstId(), 4);
    EXPECT_EQ(four.item(1).id, 3);
    EXPECT_EQ(four.item(2).id, 1);
    EXPECT_EQ(four.item(3).id, 2);
    // An index past the end or below zero gives an item with id -1 rather than an access out of
    // range.
    EXPECT_EQ(four.item(4).id, -1);
    EXPECT_EQ(four.item(-1).id, -1);
    // The model answers its own roles only, so a view has to ask for IdRole and the like; the
    // display role gives nothing.
    EXPECT_FALSE(four.data(four.index(0), Qt::DisplayRole).isValid());
    EXPECT_EQ(four.data(four.index(0), ComboBoxModel::IdRole).toInt(), 4);
}

} // namespace
