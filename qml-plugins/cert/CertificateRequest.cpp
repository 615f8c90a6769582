/*
 * Builds, signs, saves and re-edits one certificate request. For a new one the calls run in order:
 * setKeyStoreModel and init fill the algorithm and location lists, createKeyPair starts generation
 * on the token, createKeyPairDone tells that m_privateKey is set, and createRequest signs
 * m_subject and hands over to saveRequest. A saved request enters through loadFile instead, and
 * saveRequest in edit mode finds its key again with findPrivateKey. The subject's setters and
 * getters work on m_subject, which reaches m_request only by signing.
 */
#include "CertificateRequest.h"

#include "CertFiles.h"
#include "ExportPath.h"
#include "KeyStoreModel.h"
#include "OpensslCheck.h"
#include "QcaAskerThread.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The only location id for which createKeyPair generates a key; it is matched with the id of the
// chosen row, not with the row's index.
constexpr int SoftTokenLocation = 2;

bool sameBigInteger(const QCA::BigInteger &a, const QCA::BigInteger &b)
{
    return a.toArray().toByteArray() == b.toArray().toByteArray();
}

// 0 to 2 are QCA::PKey's RSA, DSA and DH; 3 lies beyond the types samePublicKey handles, and the
// plain int lets it through. Other values give an empty text.
QString keyTypeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("RSA");
    case 1:
        return QStringLiteral("DSA");
    case 2:
        return QStringLiteral("DH");
    case 3:
        return QStringLiteral("Elliptic Curve");
    default:
        return QString();
    }
}

} // namespace

CertificateRequest::CertificateRequest(QObject *parent)
    : Certificate(parent)
{
    QDir().mkpath(requestDirectory());
    connect(&m_generator, &QCA::KeyGenerator::finished, this, &CertificateRequest::keyGenFinished);
    // Without blocking, createRSA returns at once and the key arrives later through finished(),
    // connected above.
    m_generator.setBlockingEnabled(false);
}

// Only the other constructor connects the generator, so key generation belongs to objects made
// there. init() runs here even for an empty path.
CertificateRequest::CertificateRequest(const QString &path, KeyStoreModel *keyStoreModel, QObject *parent)
    : Certificate(parent)
    , m_keyStoreModel(keyStoreModel)
{
    init();
    if (!path.isEmpty())
        loadFile(path);
}

QString CertificateRequest::requestDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/CertificateRequest/");
}

bool CertificateRequest::samePublicKey(const QCA::PublicKey &a, const QCA::PublicKey &b)
{
    if (a.isNull() || b.isNull() || a.type() != b.type())
        return false;
    // An RSA key is its modulus and exponent together; for DSA and DH the public value y decides.
    switch (a.type()) {
    case QCA::PKey::RSA:
        return sameBigInteger(a.toRSA().n(), b.toRSA().n()) && sameBigInteger(a.toRSA().e(), b.toRSA().e());
    case QCA::PKey::DSA:
        return sameBigInteger(a.toDSA().y(), b.toDSA().y());
    case QCA::PKey::DH:
        return sameBigInteger(a.toDH().y(), b.toDH().y());
    }
    return false;
}

// No member is touched until the last check has passed, so a file that cannot be read or decoded
// leaves m_request null and m_filePath empty.
void CertificateRequest::loadFile(const QString &path)
{
    const std::optional<QByteArray> pem = CertFiles::read(path);
    if (!pem)
        return;
    // QCA reads only what OpenSSL has decoded: a damaged request, or one whose key QCA cannot hold,
    // would crash it as soon as the key is asked for.
    const QByteArray der = OpensslCheck::requestDer(*pem);
    if (der.isEmpty())
        return;
    QCA::ConvertResult result = QCA::ErrorDecode;
    const QCA::CertificateRequest request =
        QCA::CertificateRequest::fromDER(der, &result, QString::fromLatin1(KeyStoreModel::OpenSslProvider));
    if (request.isNull())
        return;
    m_request = request;
    m_filePath = path;
    m_subject = request.subjectInfo();
    // Built from the common name, not from the path: "Ivan (1).csr" with the common name Ivan
    // shows as "Ivan.csr".
    m_fileName = QStringLiteral("%1.%2").arg(entry(QCA::CommonName), requestSuffix());
}

void CertificateRequest::setPrKeyAlgorithmId(int id)
{
    if (m_algorithmId == id)
        return;
    m_algorithmId = id;
    emit prKeyAlgorithmIdChanged();
}

void CertificateRequest::setPrKeyLocationIndex(int id)
{
    if (m_locationIndex == id)
        return;
    m_locationIndex = id;
    emit prKeyLocationIndexChanged();
}

void CertificateRequest::setKeyIdentifier(const QString &identifier)
{
    if (m_keyIdentifier == identifier)
        return;
    m_keyIdentifier = identifier;
    emit keyIdentifierChanged();
}

void CertificateRequest::setKeyMarker(const QString &marker)
{
    if (m_keyMarker == marker)
        return;
    m_keyMarker = marker;
    emit keyMarkerChanged();
}

// Stores the pointer only; init() has to follow to fill the algorithm and location lists. A null
// model is ignored, so the one already set stays.
void CertificateRequest::setKeyStoreModel(KeyStoreModel *model)
{
    if (!model)
        return;
    m_keyStoreModel = model;
    emit keyStoreModelChanged();
}

void CertificateRequest::setPrKeyPin(const QString &pin)
{
    const QByteArray bytes = pin.toLocal8Bit();
    // The PIN ends at the first zero byte: "12", a zero and "34" keep just "12". Without a zero,
    // indexOf gives -1 and all bytes are kept.
    const int end = bytes.indexOf('\0');
    m_pin = QCA::SecureArray(end < 0 ? bytes : bytes.left(end));
    emit prKeyPinChanged();
}

// An absent attribute gives an empty string; of several values under one type the one inserted
// last is returned.
QString CertificateRequest::entry(QCA::CertificateInfoTypeKnown type) const
{
    return m_subject.value(QCA::CertificateInfoType(type));
}

// Empty text is skipped, so a form field left blank adds no empty attribute to the subject.
void CertificateRequest::addEntry(QCA::CertificateInfoTypeKnown type, const QString &text)
{
    if (!text.isEmpty())
        m_subject.insert(QCA::CertificateInfoType(type), text);
}

// A request has no issuer yet, so its own organization fills the issuer role of the request list.
QString CertificateRequest::issuer() const
{
    return entry(QCA::Organization);
}

QString CertificateRequest::commonName() const
{
    return entry(QCA::CommonName);
}

QString CertificateRequest::subjectOrganization() const
{
    return entry(QCA::Organization);
}

QString CertificateRequest::subjectOrganizationalUnit() const
{
    return entry(QCA::OrganizationalUnit);
}

QString CertificateRequest::subjectLocality() const
{
    return entry(QCA::Locality);
}

QString CertificateRequest::subjectCountryCode() const
{
    return entry(QCA::Country);
}

QString CertificateRequest::subjectName() const
{
    return entry(QCA::CommonName);
}

// setCountry stores its text under State, because Country holds the code from setCountryCode;
// reader and setter must use the same entry.
QString CertificateRequest::subjectCountry() const
{
    return entry(QCA::State);
}

QString CertificateRequest::subjecAddress() const
{
    return QString();
}

QString CertificateRequest::subjectEmail() const
{
    return entry(QCA::Email);
}

QString CertificateRequest::publicKeyId() const
{
    return m_keyIdentifier;
}

QString CertificateRequest::publicKeyTypeAlgorithm() const
{
    // A signed or loaded request decides first; before there is one, the freshly generated key
    // tells the type.
    if (!m_request.isNull() && !m_request.subjectPublicKey().isNull())
        return keyTypeName(m_request.subjectPublicKey().type());
    if (!m_privateKey.isNull())
        return keyTypeName(m_privateKey.toPublicKey().type());
    return QString();
}

QString CertificateRequest::publicKeyMarker() const
{
    return m_keyMarker;
}

QString CertificateRequest::privateKeyAvailability() const
{
    if (m_privateKey.isNull())
        return QString();
    return m_privateKey.isPrivate() ? qtTrId("qca-p-la-private_available") : qtTrId("qca-p-la-private_not_available");
}

QString CertificateRequest::privateKeyLocation() const
{
    if (!m_locations)
        return QString();
    switch (m_locations->item(m_locationIndex).id) {
    case KeyStoreModel::HW:
        return qtTrId("qca-me-hardware");
    case KeyStoreModel::TrustZone:
        return qtTrId("qca-me-talvor_tee");
    case KeyStoreModel::SoftHSM:
        return qtTrId("qca-me-softhsm");
    default:
        return QString();
    }
}

QString CertificateRequest::privateKeyManufacturer() const
{
    return subjectOrganization();
}

QString CertificateRequest::fileName() const
{
    return m_fileName;
}

QString CertificateRequest::filePath() const
{
    return m_filePath;
}

// QSaveFile replaces the target only in commit(), so when a step of the chain fails, a request
// already at the path stays whole.
bool CertificateRequest::writeRequest(const QString &path) const
{
    if (m_request.isNull())
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(m_request.toPEM().toUtf8()) >= 0 && file.commit();
}

bool CertificateRequest::exportToFile(const QString &directory)
{
    return exportPem(directory, [this](const QString &path) { return writeRequest(path); });
}

// Each row's id is the key length itself, which createKeyPair later uses as the bit count. "rsa"
// adds three rows, "ec" one with the id 384.
void CertificateRequest::fillAlgorithms(const QStringList &features)
{
    if (features.isEmpty()) {
        qWarning() << "provider features is empty!";
        return;
    }
    if (features.contains(QStringLiteral("rsa"))) {
        for (int bits : {RSA2048, RSA3072, RSA4096})
            m_algorithms.append(bits, qtTrId("qca-la-rsa").replace(QLatin1String("%1"), QString::number(bits)),
                                QString());
    }
    if (features.contains(QStringLiteral("ec")))
        m_algorithms.append(EC384, qtTrId("qca-la-ellyptic").replace(QLatin1String("%1"), QString::number(EC384)),
                            QString());
}

// Needs m_keyStoreModel with an available provider; otherwise m_locations is not set and the
// methods that depend on it return early. fillAlgorithms appends without clearing, so one call per
// object is enough, and it comes before firstId() so that the first algorithm is preselected.
void CertificateRequest::init()
{
    if (m_keyStoreModel && m_keyStoreModel->isProviderAvailable()) {
        fillAlgorithms(m_keyStoreModel->provider()->features());
        m_locations = m_keyStoreModel->certLocations();
    }
    m_algorithmId = m_algorithms.firstId();
}

// Starts the generation and returns; the key comes in through keyGenFinished. The chosen row gives
// the store, looked up by the row's type text.
void CertificateRequest::createKeyPair()
{
    if (!m_locations || !m_keyStoreModel)
        return;
    const ComboBoxModel::Item location = m_locations->item(m_locationIndex);
    if (location.id != SoftTokenLocation)
        return;
    m_keyStore = m_keyStoreModel->findKeyStore(location.type);
    if (!m_keyStore) {
        qWarning() << Q_FUNC_INFO << "KeyStore is null";
        return;
    }
    // The handler must hold the PIN, entry name and store id before createRSA starts, since
    // generation goes on after this method has returned.
    QcaHandler *handler = m_keyStoreModel->askerThread()->handler();
    handler->setPassword(m_pin);
    handler->setEntryName(m_keyIdentifier);
    handler->setKeyStoreId(m_keyStore->id());
    switch (m_algorithmId) {
    case RSA2048:
    case RSA3072:
    case RSA4096:
        // m_algorithmId doubles as the key length, for example 3072 for RSA3072; the 3 is the
        // public exponent.
        m_generator.createRSA(m_algorithmId, 3, QString::fromLatin1(KeyStoreModel::Pkcs11Provider));
        break;
    case EC384:
        // Generation by curve name ("ec-secp384r1") needs the platform's build of the crypto library.
        qWarning() << "Elliptic-curve key generation is not available in this crypto library";
        break;
    default:
        break;
    }
}

void CertificateRequest::keyGenFinished()
{
    // A null key means that generation gave no result: m_privateKey keeps its value and
    // createKeyPairDone is not emitted.
    const QCA::PrivateKey key = m_generator.key();
    if (key.isNull())
        return;
    m_privateKey = key;
    emit createKeyPairDone();
}

void CertificateRequest::setCommonName(const QString &commonName)
{
    addEntry(QCA::CommonName, commonName);
}

void CertificateRequest::setEmail(const QString &email)
{
    addEntry(QCA::Email, email);
}

void CertificateRequest::setCountryCode(const QString &code)
{
    addEntry(QCA::Country, code);
}

void CertificateRequest::setCountry(const QString &country)
{
    addEntry(QCA::State, country);
}

void CertificateRequest::setLocality(const QString &locality)
{
    addEntry(QCA::Locality, locality);
}

void CertificateRequest::setOrganization(const QString &organization)
{
    addEntry(QCA::Organization, organization);
}

void CertificateRequest::setDepartment(const QString &department)
{
    addEntry(QCA::OrganizationalUnit, department);
}

void CertificateRequest::setCurname(const QString &)
{
}
void CertificateRequest::setName(const QString &)
{
}
void CertificateRequest::setAddress(const QString &)
{
}
void CertificateRequest::setPosition(const QString &)
{
}
void CertificateRequest::setSnils(const QString &)
{
}
void CertificateRequest::setPsrn(const QString &)
{
}
void CertificateRequest::setTin(const QString &)
{
}

// Call it after createKeyPairDone: without a key it emits missingPrivateKey and leaves m_request
// as it was. The PKCS#11 provider signs, as the key lives on the token.
void CertificateRequest::createRequest()
{
    if (m_subject.isEmpty()) {
        qWarning() << "Certificate request info is empty!";
        return;
    }
    m_options.setInfo(m_subject);
    if (m_privateKey.isNull()) {
        qWarning() << "Error: missing private key";
        emit missingPrivateKey();
        return;
    }
    m_request = QCA::CertificateRequest(m_options, m_privateKey, QString::fromLatin1(KeyStoreModel::Pkcs11Provider));
    if (QCA::isSupported("csr"))
        saveRequest();
    else
        qWarning().nospace() << "Error: need'"
                             << "csr"
                             << "' feature";
}

// Expects a non-null m_request, which saveRequest checks before the call. Locations are tried in
// row order and the first match sets both m_privateKey and m_locationIndex.
void CertificateRequest::findPrivateKey()
{
    const QCA::PublicKey publicKey = m_request.subjectPublicKey();
    if (publicKey.isNull()) {
        qWarning().noquote() << QStringLiteral("PublicKey of certificate request: %1 is null").arg(m_fileName);
        return;
    }
    m_algorithmId = publicKey.type();
    if (!m_locations || !m_keyStoreModel)
        return;
    for (int row = 0; row < m_locations->rowCount(); ++row) {
        QCA::KeyStore *store = m_keyStoreModel->findKeyStore(m_locations->item(row).type);
        if (!store)
            continue;
        for (const QCA::KeyStoreEntry &candidate : store->entryList()) {
            if (candidate.type() != QCA::KeyStoreEntry::TypeKeyBundle)
                continue;
            const QCA::KeyBundle bundle = candidate.keyBundle();
            // A bundle with a certificate is no longer waiting for one, so only those with an
            // empty chain are compared.
            if (!bundle.certificateChain().isEmpty())
                continue;
            if (samePublicKey(bundle.privateKey().toPublicKey(), publicKey)) {
                m_privateKey = bundle.privateKey();
                m_locationIndex = row;
                return;
            }
        }
    }
}

// Sets m_fileName only when another name had to be found, so saveRequest sets it before the call.
// `ignored` lets an edited request keep its own file: with "Ivan.csr" taken and "Ivan (1).csr"
// being edited, the result is "Ivan (1).csr" again.
QString CertificateRequest::uniquePath(const QString &path, const QString &ignored)
{
    const auto taken = [&ignored](const QString &candidate) {
        return candidate != ignored && QFileInfo::exists(candidate);
    };
    if (!taken(path))
        return path;
    const QFileInfo info(path);
    const QString directory = info.absoluteDir().path() + QDir::separator();
    QString baseName = info.completeBaseName();
    const QString suffix = info.suffix();
    // Looks for a counter to go on from: in "Ivan (2)" it matches at position 5 and captures "2".
    static const QRegularExpression counterPattern(QStringLiteral("\\(([^)]*)[^(]*$"));
    QRegularExpressionMatch match = counterPattern.match(baseName);
    int position = match.hasMatch() ? match.capturedStart() : -1;
    bool isNumber = false;
    int counter = match.hasMatch() ? match.captured(1).toInt(&isNumber) : 0;
    if (!isNumber || counter < 1)
        counter = 1;
    QString result = path;
    QString name = baseName;
    // "Ivan (2).csr" first yields itself with counter 2, is still taken, and becomes "Ivan
    // (3).csr"; a plain "Ivan.csr" becomes "Ivan (1).csr".
    while (taken(result)) {
        // Starting again from the base name keeps counters from piling up as "Ivan (1).csr
        // (2).csr".
        name = baseName;
        // At position 0 the name begins with the bracket and replacing would leave no name, so
        // "(1)" becomes "(1) (1)".
        if (position >= 1)
            name.replace(position, name.size() - position, QStringLiteral("(%1)").arg(counter));
        else
            name += QStringLiteral(" (%1)").arg(counter);
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
        result = directory + name;
        ++counter;
    }
    m_fileName = name;
    return result;
}

// Outside edit mode an existing file is not replaced, since uniquePath then has nothing to ignore
// and finds a numbered name. In edit mode, with the old file still there, the current m_subject is
// signed anew and takes that file's place. On false, requestCreated is not emitted.
bool CertificateRequest::saveRequest()
{
    const QString commonName = entry(QCA::CommonName);
    if (m_request.isNull() || commonName.isEmpty()) {
        qWarning() << "Certificate request not created!";
        return false;
    }
    QString oldPath;
    if (m_editMode && !m_filePath.isEmpty() && QFileInfo::exists(m_filePath)) {
        m_options.setInfo(m_subject);
        // The key is matched with the old request's public key, so this must run before m_request
        // is replaced below.
        findPrivateKey();
        if (m_privateKey.isNull()) {
            // Without the key the edited subject cannot be signed: keep the saved request as it is.
            qWarning().noquote() << QStringLiteral("PrivateKey of certificate request: %1 is null").arg(m_fileName);
            emit missingPrivateKey();
            return false;
        }
        m_request =
            QCA::CertificateRequest(m_options, m_privateKey, QString::fromLatin1(KeyStoreModel::Pkcs11Provider));
        oldPath = m_filePath;
    }
    const QString name = QStringLiteral("%1.%2").arg(commonName, requestSuffix());
    const QString path = ExportPath::inside(requestDirectory(), name);
    if (path.isEmpty()) {
        qWarning().noquote() << "File:" << name << "not created!";
        return false;
    }
    m_fileName = QFileInfo(path).fileName();
    m_filePath = uniquePath(path, oldPath);
    if (!writeRequest(m_filePath)) {
        qWarning().noquote() << "File:" << m_fileName << "not created!";
        return false;
    }
    // The old file goes only after the new one is written, so a failed write keeps it. Renaming
    // Ivan to Petr removes "Ivan.csr"; when both paths are the same file, it must not be deleted.
    if (!oldPath.isEmpty() && QFileInfo(oldPath).absoluteFilePath() != QFileInfo(m_filePath).absoluteFilePath())
        QFile::remove(oldPath);
    emit requestCreated();
    return true;
}

// A row with a negative id, or with neither name nor type, counts as no location.
int CertificateRequest::prKeyLocationId() const
{
    if (!m_locations)
        return KeyStoreModel::Unknown;
    const ComboBoxModel::Item location = m_locations->item(m_locationIndex);
    if (location.id < 0 || (location.name.isEmpty() && location.type.isEmpty()))
        return KeyStoreModel::Unknown;
    return location.id;
}

void CertificateRequest::pinRejected()
{
    if (m_keyStoreModel)
        m_keyStoreModel->askerThread()->handler()->reject();
}

// Saves at once for either value, so the subject setters have to be called before it. The result
// is not passed on; success shows through requestCreated.
void CertificateRequest::setEditMode(bool status)
{
    m_editMode = status;
    saveRequest();
}
