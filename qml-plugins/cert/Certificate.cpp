/*
 * Turns a QCA certificate, optionally with its key bundle, into texts for display, and reads and
 * writes it as a file. Loading passes the file through CertFiles and OpenSSL before QCA sees it.
 * The subject and issuer accessors then read single fields through QcaExtensions and answer with
 * empty text while there is no certificate. Other texts are composed from those accessors, such as
 * a default file name from the common name. Export runs from exportToFile() through exportPem(),
 * which settles the path, writes and signals the outcome.
 */
#include "Certificate.h"

#include "CertFiles.h"
#include "ExportPath.h"
#include "OpensslCheck.h"
#include "QcaExtensions.h"

#include <QDebug>
#include <QDir>
#include <QUrl>
#include <iterator>

Certificate::Certificate(QObject *parent)
    : QObject(parent)
{
}

Certificate::Certificate(const QCA::Certificate &certificate, QObject *parent)
    : QObject(parent)
    , m_certificate(certificate)
{
}

Certificate::Certificate(const QCA::Certificate &certificate, const QCA::KeyBundle &keyBundle, QObject *parent)
    : QObject(parent)
    , m_certificate(certificate)
    , m_keyBundle(keyBundle)
{
}

Certificate::Certificate(const QString &path, QObject *parent)
    : QObject(parent)
{
    // The result is dropped here, so a failed load shows only as isNull() on the new object.
    loadFromPemFile(path);
}

bool Certificate::loadFromPemFile(const QString &path)
{
    const std::optional<QByteArray> pem = CertFiles::read(path);
    if (!pem)
        return false;
    // QCA reads only what OpenSSL has decoded: a damaged certificate would crash it.
    const QByteArray der = OpensslCheck::certificateDer(*pem);
    if (der.isEmpty())
        return false;
    const QCA::Certificate certificate = QCA::Certificate::fromDER(der, nullptr, QString());
    // Compared by encoding: QCA's comparison crashes on elliptic-curve keys.
    if (certificate.isNull() || (!m_certificate.isNull() && certificate.toDER() == m_certificate.toDER()))
        return false;
    // Reached only after every check has passed, so a failed load leaves the earlier certificate
    // and file name in place.
    m_certificate = certificate;
    // The path is parsed as a URL, which decodes percent escapes: "/tmp/my%20cert.pem" gives the
    // name "my cert.pem".
    m_fileName = QUrl(path).fileName(QUrl::FullyDecoded);
    return true;
}

void Certificate::assignFrom(const Certificate &other)
{
    m_certificate = other.m_certificate;
    m_keyBundle = other.m_keyBundle;
}

// The bytes 0A 3F give "0A:3F", the single byte 05 gives "5", a single 00 gives "0", and no bytes
// give an empty text. With two or more bytes the leading zero stays, so the pairs keep their
// width.
QString Certificate::hexPairs(const QByteArray &bytes)
{
    QString text;
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(':');
        // Without the cast, a byte of 0x80 or above would count as a negative number where char is
        // signed and would not print as two digits.
        text += QStringLiteral("%1").arg(quint8(bytes.at(i)), 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() == 1 && text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text.toUpper();
}

QString Certificate::serialNumber() const
{
    return isNull() ? QString() : hexPairs(QcaExtensions::serialNumber(m_certificate));
}

QDateTime Certificate::notValidBefore() const
{
    return isNull() ? QDateTime() : QcaExtensions::notBefore(m_certificate);
}

QDateTime Certificate::notValidAfter() const
{
    return isNull() ? QDateTime() : QcaExtensions::notAfter(m_certificate);
}

QString Certificate::signatureType() const
{
    return isNull() ? QString() : QStringLiteral("Not qualified");
}

// The type is a CertificateInfoTypeKnown number. The null test goes through the virtual isNull(),
// so a subclass that overrides it also decides when these fields are empty.
QString Certificate::subjectEntry(int type) const
{
    return isNull() ? QString() : QcaExtensions::subjectEntry(m_certificate, type);
}

QString Certificate::issuer() const
{
    return isNull() ? QString() : QcaExtensions::issuerCommonName(m_certificate);
}

QString Certificate::commonName() const
{
    return subjectEntry(CommonName);
}

QString Certificate::subjectOrganization() const
{
    return subjectEntry(Organization);
}

QString Certificate::subjectOrganizationalUnit() const
{
    return subjectEntry(OrganizationalUnit);
}

QString Certificate::subjectLocality() const
{
    return subjectEntry(Locality);
}

QString Certificate::subjectCountryCode() const
{
    return subjectEntry(Country);
}

QString Certificate::signatureAlgorithmName(int algorithm)
{
    // Indexed by the algorithm number, so the order must not change and a new name goes at the
    // end. Number 8 gives "SHA256, %1 EMSA3", where %1 becomes the translated joining word. The
    // null slots must be caught by the tests below, before the lookup.
    static const char *const templates[] = {
        nullptr,
        "SHA1, %1 EMSA1",
        "SHA1, %1 EMSA3",
        "MD5, %1 EMSA3",
        "MD2, %1 EMSA3",
        "RIPEMD160, %1 EMSA3",
        nullptr,
        "SHA224, %1 EMSA3",
        "SHA256, %1 EMSA3",
        "SHA384, %1 EMSA3",
        "SHA512, %1 EMSA3",
        "ECDSA, %1 SHA256",
        "ECDSA, %1 SHA384",
        "GOST R 34.11-94, %1 GOST R 34.10-2001",
        "GOST R 34.10-2012, %1 GOST R 34.11-2012 (256 bit)",
        "GOST R 34.10-2012, %1 GOST R 34.11-2012 (512 bit)",
    };
    if (algorithm == QCA::EMSA3_Raw)
        return qtTrId("qca-p-la-without_dest");
    // Zero and negative numbers end here as well as those past the table; with its 16 entries, 15
    // is the last number that has a name.
    if (algorithm <= 0 || algorithm >= int(std::size(templates)))
        return qtTrId("qca-p-la-unknown_signing_alg");
    return QString::fromLatin1(templates[algorithm]).arg(qtTrId("qca-p-la-with"));
}

QString Certificate::signatureAlgorithm() const
{
    return isNull() ? QString() : signatureAlgorithmName(QcaExtensions::signatureAlgorithm(m_certificate));
}

QString Certificate::subjectName() const
{
    return subjectEntry(CommonName);
}

// Answers with the State entry; the Country entry is read by subjectCountryCode().
QString Certificate::subjectCountry() const
{
    return subjectEntry(State);
}

QString Certificate::subjecAddress() const
{
    if (isNull())
        return {};
    bool found = false;
    // The flag, not an empty text, decides on the fallback to the locality, so a street that is
    // reported as found is returned as it stands.
    const QString street = QcaExtensions::streetAddress(m_certificate, &found);
    return found ? street : subjectLocality();
}

QString Certificate::subjectEmail() const
{
    return subjectEntry(Email);
}

QString Certificate::subjectInn() const
{
    return subjectEntry(INN);
}

QString Certificate::subjectSnils() const
{
    return subjectEntry(SNILS);
}

QString Certificate::subjectOgrn() const
{
    return subjectEntry(OGRN);
}

QString Certificate::subjectInnle() const
{
    return subjectEntry(INNLE);
}

QString Certificate::subjectOgrnip() const
{
    return subjectEntry(OGRNIP);
}

QString Certificate::subjectIdentificationKind() const
{
    return subjectEntry(IdentificationKind);
}

QString Certificate::publicKeyId() const
{
    return isNull() ? QString() : hexPairs(m_certificate.subjectKeyId());
}

QString Certificate::publicKeyTypeAlgorithm() const
{
    // Read through OpenSSL: QCA's OpenSSL plug-in hands out key objects for elliptic-curve keys that
    // crash when asked for their type.
    return isNull() ? QString() : QcaExtensions::publicKeyAlgorithm(m_certificate);
}

QString Certificate::publicKeyMarker() const
{
    return subjectOrganization();
}

QString Certificate::privateKeyAvailability() const
{
    if (isNull())
        return {};
    // A bundle alone is not enough: one that holds certificates but no private key counts as not
    // available.
    const bool available = !m_keyBundle.isNull() && !m_keyBundle.privateKey().isNull();
    return available ? qtTrId("qca-p-la-private_available") : qtTrId("qca-p-la-private_not_available");
}

QString Certificate::privateKeyLocation() const
{
    return m_keyBundle.isNull() ? QString() : qtTrId("qca-me-softhsm");
}

QString Certificate::privateKeyManufacturer() const
{
    return isNull() || m_keyBundle.isNull() ? QString() : subjectOrganization();
}

QString Certificate::fileName() const
{
    if (isNull())
        return {};
    // Both values go into one arg() call, so a "%2" inside the common name is not replaced in
    // turn. A common name of "Example" gives "Example.crt".
    return m_fileName.isEmpty() ? QStringLiteral("%1.%2").arg(commonName(), QStringLiteral("crt")) : m_fileName;
}

bool Certificate::isNull() const
{
    return m_certificate.isNull();
}

bool Certificate::isRoot() const
{
    if (isNull())
        return false;
    const QString name = commonName();
    const QString issuerName = issuer();
    // Equal names do not suffice, since an issuer can share its common name with a certificate it
    // signed; the certificate must be self-signed too. Two empty names do not count as a match.
    return !name.isEmpty() && !issuerName.isEmpty() && name == issuerName && m_certificate.isSelfSigned();
}

void Certificate::setFileName(const QString &fileName)
{
    // A name given while there is no certificate is dropped, so the certificate has to be set
    // first.
    if (!isNull())
        m_fileName = fileName;
}

bool Certificate::exportPem(const QString &directory, const std::function<bool(const QString &)> &write)
{
    const QString name = fileName();
    const QString path = ExportPath::inside(directory, name);
    // An empty path means the name was refused, and the short circuit then keeps `write` from
    // being called. The signal below reports a refusal and a failed write alike.
    const bool exported = !path.isEmpty() && write(path);
    emit fileExported(exported);
    if (!exported)
        qWarning().noquote() << "File:" << (path.isEmpty() ? directory + QDir::separator() + name : path)
                             << "not exported!";
    return exported;
}

bool Certificate::exportToFile(const QString &directory)
{
    // Returns ahead of exportPem(), so in this case the result is the sole report and fileExported
    // is not emitted.
    if (isNull())
        return false;
    return exportPem(directory, [this](const QString &path) { return m_certificate.toPEMFile(path); });
}
