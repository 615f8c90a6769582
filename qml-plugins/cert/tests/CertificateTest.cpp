/*
 * Checks what Certificate shows, loads and exports, then ExportPath's rule for file names and an
 * empty KeyStoreEntry. Certificates come from the system bundle or from fixture files, and their
 * getters are compared with fixed texts or with what openssl prints. Tests that write files do so
 * in a temporary directory of their own. Export tests follow one path: the common name gives the
 * file name, ExportPath::inside decides whether that name stays in the folder, and fileExported
 * reports the outcome. Signal spies and message logs are set up before the call they watch, since
 * they record only what comes after them.
 */
#include "Certificate.h"
#include "CertTestSupport.h"
#include "ExportPath.h"
#include "KeyStoreEntry.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

TEST(Certificate, ShowsEveryBundleCertificateAsOpensslPrintsIt)
{
    const QCA::CertificateCollection bundle =
        QCA::CertificateCollection::fromFlatTextFile(QStringLiteral(CERT_TEST_SYSTEM_BUNDLE));
    // The loop visits only what QCA parsed, so a certificate QCA dropped would go unnoticed
    // without this count against openssl's records.
    ASSERT_EQ(bundle.certificates().size(), bundleRecords().size());
    for (const QCA::Certificate &qcaCertificate : bundle.certificates())
        expectMatchesOpenssl(Certificate(qcaCertificate));
}

TEST(Certificate, ShowsEachFieldAsTheUserSeesIt)
{
    // Properties are read by name through the meta-object, as QML reads them, so the names have to
    // match the declared ones letter for letter, "subjecAddress" included. An unknown name gives
    // an invalid QVariant, which reads as an empty string.
    struct Field {
        const char *file;
        const char *property;
        QString expected;
    };
    // ec.pem fills nearly every field, while the other files add single cases: root.pem a one-byte
    // serial number and an RSA key, nocn.pem a certificate without a common name, leaf.pem a
    // serial number that starts with a byte above 7F.
    const std::vector<Field> fields{
        {"ec.pem", "serialNumber", "0A:1B:FF"},
        {"ec.pem", "commonName", "Ivan Petrov"},
        {"ec.pem", "issuer", "Ivan Petrov"},
        {"ec.pem", "signatureAlgorithm", "ECDSA, qca-p-la-with SHA256"},
        {"ec.pem", "publicKeyTypeAlgorithm", "Elliptic Curve"},
        {"ec.pem", "subjecAddress", "Tverskaya 1"},
        {"ec.pem", "subjectLocality", "Moscow"},
        {"ec.pem", "subjectCountry", "Moskva"},
        {"ec.pem", "subjectCountryCode", "RU"},
        {"ec.pem", "subjectEmail", "ivan@example.org"},
        {"ec.pem", "subjectOrganization", "Roga i Kopyta"},
        {"ec.pem", "subjectOrganizationalUnit", "Accounts"},
        {"ec.pem", "publicKeyMarker", "Roga i Kopyta"},
        {"ec.pem", "subjectInn", "771234567890"},
        {"ec.pem", "subjectOgrn", "1027700132195"},
        {"ec.pem", "subjectSnils", "12345678901"},
        {"ec.pem", "subjectInnle", "7707083893"},
        {"ec.pem", "subjectOgrnip", "304500116000157"},
        {"ec.pem", "subjectIdentificationKind", "1"},
        {"ec.pem", "signatureType", "Not qualified"},
        {"ec.pem", "fileName", "Ivan Petrov.crt"},
        {"ec.pem", "privateKeyAvailability", "qca-p-la-private_not_available"},
        {"ec.pem", "privateKeyLocation", ""},
        {"ec.pem", "privateKeyManufacturer", ""},
        {"root.pem", "serialNumber", "A"},
        {"root.pem", "subjecAddress", "Kazan"},
        {"root.pem", "signatureAlgorithm", "SHA256, qca-p-la-with EMSA3"},
        {"root.pem", "publicKeyTypeAlgorithm", "RSA"},
        {"root.pem", "subjectInn", ""},
        {"nocn.pem", "serialNumber", "1F"},
        {"leaf.pem", "serialNumber", "80:FF"},
    };
    for (const Field &field : fields) {
        Certificate certificate(pem(QString::fromLatin1(field.file)));
        // Stops at a fixture that did not load, because a null certificate shows empty strings and
        // would satisfy the rows that expect one.
        ASSERT_FALSE(certificate.isNull()) << field.file;
        EXPECT_EQ(certificate.property(field.property).toString(), field.expected)
            << field.file << " " << field.property;
    }
}

// Two conditions have to hold together. leaf.pem shares its issuer's common name but is signed by
// another certificate, so comparing names is not enough; nocn.pem has no name to compare and is no
// root either.
TEST(Certificate, IsRootOnlyWhenSelfSignedWithItsIssuersCommonName)
{
    EXPECT_TRUE(Certificate(pem("root.pem")).isRoot());
    EXPECT_TRUE(Certificate(pem("ec.pem")).isRoot());
    EXPECT_FALSE(Certificate(pem("nocn.pem")).isRoot()) << "no common name";
    EXPECT_FALSE(Certificate(pem("leaf.pem")).isRoot()) << "same common name, issued by another";
    EXPECT_FALSE(Certificate().isRoot());
}

TEST(Certificate, ShowsHexadecimalBytePairs)
{
    // A lone byte loses its leading zero, so 0a reads "A", while in a longer value each byte keeps
    // two digits: 0a1bff reads "0A:1B:FF" and 00ff keeps its zero byte as "00:FF". No bytes give
    // an empty string.
    const std::vector<std::pair<QByteArray, QString>> cases{
        {{}, ""},
        {QByteArray::fromHex("0a1bff"), "0A:1B:FF"},
        {QByteArray::fromHex("80"), "80"},
        {QByteArray::fromHex("0a"), "A"},
        {QByteArray::fromHex("05"), "5"},
        {QByteArray::fromHex("1f"), "1F"},
        {QByteArray::fromHex("00ff"), "00:FF"},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(Certificate::hexPairs(bytes), expected) << bytes.toHex().toStdString();
}

// The numbers 0 and 16 lie just outside the named ones tested here, 1 to 15, and get the unknown
// text instead of reading past a table or returning nothing. Number 6 is a name without the "with"
// part that joins the two halves of the others.
TEST(Certificate, NamesSignatureAlgorithms)
{
    EXPECT_EQ(Certificate::signatureAlgorithmName(6), "qca-p-la-without_dest");
    EXPECT_EQ(Certificate::signatureAlgorithmName(0), "qca-p-la-unknown_signing_alg");
    EXPECT_EQ(Certificate::signatureAlgorithmName(16), "qca-p-la-unknown_signing_alg");
    EXPECT_EQ(Certificate::signatureAlgorithmName(1), "SHA1, qca-p-la-with EMSA1");
    EXPECT_EQ(Certificate::signatureAlgorithmName(13), "GOST R 34.11-94, qca-p-la-with GOST R 34.10-2001");
    EXPECT_EQ(Certificate::signatureAlgorithmName(15), "GOST R 34.10-2012, qca-p-la-with GOST R 34.11-2012 (512 bit)");
}

TEST(Certificate, NullCertificateShowsNothing)
{
    Certificate certificate;
    QSignalSpy exported(&certificate, &Certificate::fileExported);
    const QMetaObject *meta = certificate.metaObject();
    // Starting at propertyOffset() leaves out what QObject declares itself, such as objectName,
    // and a string property added to Certificate later is covered without a change here.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.userType() == QMetaType::QString) {
            EXPECT_TRUE(property.read(&certificate).toString().isEmpty()) << property.name();
        }
    }
    EXPECT_FALSE(certificate.notValidBefore().isValid());
    EXPECT_TRUE(certificate.isNull());
    // A null certificate ignores a file name, so there is none to export under.
    certificate.setFileName(QStringLiteral("ignored.crt"));
    EXPECT_TRUE(certificate.fileName().isEmpty());
    TestSupport::TempDir directory;
    EXPECT_FALSE(certificate.exportToFile(QString::fromStdString(directory.path().string())));
    // Exporting a null certificate fails without a signal, unlike a refused file name, which emits
    // fileExported with false.
    EXPECT_EQ(exported.count(), 0);

    // The location follows from the key bundle alone and appears even here. The manufacturer stays
    // empty as long as the certificate is null; with the bundle's own certificate it reads "Leaf
    // Org".
    certificate.setKeyBundle(QCA::KeyBundle::fromFile(fixture("leaf.p12"), QCA::SecureArray("secret")));
    EXPECT_EQ(certificate.privateKeyLocation(), "qca-me-softhsm");
    EXPECT_TRUE(certificate.privateKeyManufacturer().isEmpty());
}

TEST(Certificate, ShowsThePrivateKeyOfItsKeyBundle)
{
    const QCA::KeyBundle bundle = QCA::KeyBundle::fromFile(fixture("leaf.p12"), QCA::SecureArray("secret"));
    ASSERT_FALSE(bundle.isNull());
    // The certificate and the bundle are passed separately, so the private key fields depend on
    // the second argument: a certificate built without it shows the key as not available.
    Certificate certificate(bundle.certificateChain().primary(), bundle);
    EXPECT_EQ(certificate.privateKeyAvailability(), "qca-p-la-private_available");
    EXPECT_EQ(certificate.privateKeyLocation(), "qca-me-softhsm");
    EXPECT_EQ(certificate.privateKeyManufacturer(), "Leaf Org");
}

// loadFromPemFile returns true only when it takes a different certificate, and the file name
// changes only then. A false result therefore covers both an unreadable file and a certificate
// that is already held.
TEST(Certificate, TakesTheFileNameOfTheFirstPemFileItLoads)
{
    TestSupport::TempDir directory;
    const QString ca = QString::fromStdString((directory / "ca.pem").string());
    QFile::copy(fixture("root.pem"), ca);
    Certificate certificate(ca);
    EXPECT_EQ(certificate.fileName(), "ca.pem");

    // The same bytes under a second name tell a comparison of certificates from one of paths.
    const QString again = QString::fromStdString((directory / "again.pem").string());
    QFile::copy(fixture("root.pem"), again);
    EXPECT_FALSE(certificate.loadFromPemFile(again)) << "the same certificate";
    Certificate elliptic(pem("ec.pem"));
    EXPECT_FALSE(elliptic.loadFromPemFile(fixture("ec.pem"))) << "the same elliptic-curve certificate";
    EXPECT_FALSE(certificate.loadFromPemFile(QString::fromStdString((directory / "missing.pem").string())));
    EXPECT_FALSE(certificate.loadFromPemFile(fixture("ec.key"))) << "no certificate in it";
    // Three refused loads, of the same certificate, a missing file and a file holding only a key,
    // leave the first name in place.
    EXPECT_EQ(certificate.fileName(), "ca.pem");

    EXPECT_TRUE(certificate.loadFromPemFile(fixture("user.pem")));
    EXPECT_EQ(certificate.fileName(), "user.pem");
    EXPECT_EQ(certificate.commonName(), "Imported User");
}

TEST(Certificate, RefusesACertificateWithADamagedExtension)
{
    Certificate sound;
    // The control case: without it, a loader that refused this kind of certificate altogether
    // would pass the loop below.
    EXPECT_TRUE(sound.loadFromPemFile(fixture("small-ec.pem"))) << "the same certificate undamaged";
    for (const char *damaged : {"damaged-ski.pem", "damaged-aki.pem", "damaged-bc.pem"}) {
        // A fresh object for each file, so that isNull() speaks of this load and not of one before
        // it.
        Certificate certificate;
        EXPECT_FALSE(certificate.loadFromPemFile(fixture(damaged))) << damaged;
        EXPECT_TRUE(certificate.isNull()) << damaged;
    }
}

TEST(Certificate, ExportsAsPemUnderItsFileName)
{
    TestSupport::TempDir directory;
    const QString folder = QString::fromStdString(directory.path().string());
    Certificate certificate(pem("ec.pem"));
    QSignalSpy exported(&certificate, &Certificate::fileExported);
    ASSERT_TRUE(certificate.exportToFile(folder));
    ASSERT_EQ(exported.count(), 1);
    EXPECT_TRUE(exported.at(0).at(0).toBool());
    // The comparison is made on DER, which holds the certificate's exact bytes, so line breaks in
    // the PEM text do not matter.
    EXPECT_EQ(QCA::Certificate::fromPEMFile(folder + "/Ivan Petrov.crt").toDER(), certificate.qcaCertificate().toDER());

    // Slashes become underscores before the path is built, so the dots between them no longer
    // climb: the result is one flat name in the folder, sub_.._.._escaped.pem.
    certificate.setFileName(QStringLiteral("sub/../../escaped.pem"));
    ASSERT_TRUE(certificate.exportToFile(folder));
    EXPECT_TRUE(QFile::exists(folder + "/sub_.._.._escaped.pem"));
}

TEST(Certificate, RefusesToExportOutsideTheChosenDirectory)
{
    TestSupport::TempDir directory;
    // The export folder sits one level below the temporary directory, so a file that climbed out
    // through "../" would land where the listing at the end sees it.
    const QString folder = QString::fromStdString((directory / "export").string());
    QDir().mkpath(folder);
    Certificate certificate(pem("dotdot.pem"));
    // The default file name is the common name with ".crt" added, here "../x.crt", which
    // ExportPath refuses because it starts with a dot.
    ASSERT_EQ(certificate.commonName(), "../x");
    QSignalSpy exported(&certificate, &Certificate::fileExported);
    MessageLog log;
    EXPECT_FALSE(certificate.exportToFile(folder));
    // A refusal is still announced once, with false, so whoever listens to fileExported learns of
    // it.
    ASSERT_EQ(exported.count(), 1);
    EXPECT_FALSE(exported.at(0).at(0).toBool());
    EXPECT_TRUE(log.contains("not exported!"));
    EXPECT_EQ(
        QDir(QString::fromStdString(directory.path().string())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList{"export"});
    EXPECT_TRUE(QDir(folder).isEmpty());
}

TEST(ExportPath, KeepsNamesInsideTheDirectory)
{
    // An empty result means refused. Names that are empty or start with a dot are refused; in
    // others a slash or a NUL becomes an underscore, so "a/../../b" gives a_.._.._b. The NUL case
    // is joined from parts because a C string literal converted to QString ends at its first NUL.
    const std::vector<std::pair<QString, QString>> cases{
        {"Alice.crt", "/export/Alice.crt"},
        {"../x.crt", ""},
        {"..", ""},
        {".", ""},
        {".hidden", ""},
        {"", ""},
        {"a/b.crt", "/export/a_b.crt"},
        {"a/../../b", "/export/a_.._.._b"},
        {QString("nul") + QChar(0) + "x", "/export/nul_x"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(ExportPath::inside("/export/", name), expected) << name.toStdString();
}

TEST(KeyStoreEntry, DefaultEntryHasNoCertificate)
{
    // An entry built without a key store entry behind it must answer with a null pointer and an
    // empty name, so callers have to check certificate() before using it.
    KeyStoreEntry entry;
    EXPECT_EQ(entry.certificate(), nullptr);
    EXPECT_TRUE(entry.name().isEmpty());
}

} // namespace
