/*
 * Checks a TLS peer in two stages. `acceptableErrors` rules on the handshake's errors; then
 * `validate` can match the host name and hand the peer chain to `validateChain`, which completes
 * it, stores it in m_chain and passes its distribution points to the CRL manager. If the lists are
 * not loaded yet, the stored chain waits for a signal of the manager, so a filled m_chain means
 * that a validation is pending. Results come through `chainValidationComplete`, which may be
 * emitted before `validate` returns, so the receiver must be connected beforehand.
 */
#include "network/Validator.h"

#include "network/CrlManager.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QUrl>

#include <openssl/x509v3.h>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcValidator, "push.network.validator")

enum ValidateFlags : int { CheckAll = 0, CheckRevocation = 5, CheckExpiry = 6 };

/// The URIs of the certificate's CRL distribution points. Some providers (the OpenSSL plug-in of
/// QCA 2.3 among them) do not report them, so they are then read from the certificate itself.
QStringList crlLocationsOf(const QCA::Certificate &certificate)
{
    QStringList uris = certificate.crlLocations();
    if (!uris.isEmpty())
        return uris;
    // `d2i_X509` moves the pointer it is given past what it has read, so it gets one of its own,
    // while `der` keeps the buffer alive.
    const QByteArray der = certificate.toDER();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *x509 = d2i_X509(nullptr, &bytes, der.size());
    if (!x509)
        return uris;
    auto *points =
        static_cast<CRL_DIST_POINTS *>(X509_get_ext_d2i(x509, NID_crl_distribution_points, nullptr, nullptr));
    // Without the extension `points` is null, so the loop is skipped and the list stays empty.
    for (int i = 0; points && i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points, i);
        // Type 0 is a full name, which is a list of general names. The other form is relative to
        // the CRL issuer's name and holds no URI.
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES *names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING *uri = name->d.uniformResourceIdentifier;
            // The length is passed because an ASN.1 string need not end in a zero byte.
            uris.append(QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                                            ASN1_STRING_length(uri)));
        }
    }
    CRL_DIST_POINTS_free(points);
    X509_free(x509);
    return uris;
}

// The caller owns the result and must free it; null when the bytes do not parse.
X509 *toX509(const QByteArray &der)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return d2i_X509(nullptr, &bytes, der.size());
}

/// Whether a CRL signed by the issuer of a chain member lists that member. Not every provider
/// consults the CRLs it is given (the OpenSSL plug-in of QCA 2.3 does not), so the lists are
/// checked here as well; a certificate without a matching CRL is not refused for it.
bool revokedByCrls(const QList<QCA::Certificate> &chain, const QList<QCA::CRL> &crls)
{
    // A certificate that does not parse stays in the vector as null, which keeps the positions, so
    // that i + 1 still finds the issuer.
    std::vector<X509 *> certificates;
    for (const QCA::Certificate &certificate : chain)
        certificates.push_back(toX509(certificate.toDER()));
    std::vector<X509_CRL *> lists;
    for (const QCA::CRL &crl : crls) {
        const QByteArray der = crl.toDER();
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        lists.push_back(d2i_X509_CRL(nullptr, &bytes, der.size()));
    }
    bool revoked = false;
    for (size_t i = 0; i < certificates.size() && !revoked; ++i) {
        X509 *certificate = certificates[i];
        // The chain runs from the peer's certificate upwards, so the next entry is the issuer, and
        // the last one is taken as its own. In a chain of 3, entry 0 is checked against 1, 1
        // against 2, and 2 against itself.
        X509 *issuer = i + 1 < certificates.size() ? certificates[i + 1] : certificate;
        if (!certificate || !issuer)
            continue;
        for (X509_CRL *crl : lists) {
            // The name picks the lists meant for this issuer but proves nothing by itself, so the
            // signature must also verify with the issuer's key before an entry counts.
            if (!crl || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
                continue;
            if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1)
                continue;
            X509_REVOKED *entry = nullptr;
            // 1 means listed as revoked. 0 means not listed and 2 an entry that takes the
            // certificate off the list again, so neither counts. `entry` points into the CRL and
            // must not be freed.
            if (X509_CRL_get0_by_cert(crl, &entry, certificate) == 1) {
                revoked = true;
                break;
            }
        }
    }
    for (X509 *certificate : certificates)
        X509_free(certificate);
    for (X509_CRL *crl : lists)
        X509_CRL_free(crl);
    return revoked;
}
} // namespace

const QMap<QCA::Validity, QString> Validator::validityTexts = {
    {QCA::ValidityGood, QStringLiteral("Validated")},
    {QCA::ErrorRejected, QStringLiteral("Root CA is marked to reject the specified purpose")},
    {QCA::ErrorUntrusted, QStringLiteral("Certificate not trusted for the required purpose")},
    {QCA::ErrorSignatureFailed, QStringLiteral("Invalid signature")},
    {QCA::ErrorInvalidCA, QStringLiteral("Invalid CA certificate")},
    {QCA::ErrorInvalidPurpose, QStringLiteral("Invalid certificate purpose")},
    {QCA::ErrorSelfSigned, QStringLiteral("Certificate is self-signed")},
    {QCA::ErrorRevoked, QStringLiteral("Certificate has been revoked")},
    {QCA::ErrorPathLengthExceeded, QStringLiteral("Maximum certificate chain length exceeded")},
    {QCA::ErrorExpired, QStringLiteral("Certificate has expired")},
    {QCA::ErrorExpiredCA, QStringLiteral("CA has expired")},
    {QCA::ErrorValidityUnknown, QStringLiteral("General certificate validation error")},
};

QString Validator::validityText(QCA::Validity validity)
{
    return validityTexts.value(validity);
}

QString Validator::defaultProvider()
{
    return QStringLiteral(PUSHWELL_QCA_PROVIDER);
}

// m_qca is declared before the other members and so is constructed first, which has QCA
// initialised by the time `systemStore` is called.
Validator::Validator(QObject *parent)
    : QObject(parent)
    , m_provider(defaultProvider())
    , m_crlManager(new CrlManager(this))
    , m_trusted(QCA::systemStore())
{
    connectManager();
}

Validator::Validator(const QCA::CertificateCollection &trusted, CrlManager *crlManager, const QString &provider,
                     QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_crlManager(crlManager)
    , m_trusted(trusted)
{
    m_crlManager->setParent(this);
    connectManager();
}

// The manager may signal while no chain waits; both slots then return at once because m_chain is
// empty.
void Validator::connectManager()
{
    connect(m_crlManager, &CrlManager::crlsLoaded, this, &Validator::finishValidation);
    connect(m_crlManager, &CrlManager::crlsCanNotBeLoaded, this, &Validator::validationCanNotBeFinished);
}

void Validator::setCrlUpdateInterval(quint32 seconds)
{
    m_crlManager->setUpdateInterval(seconds);
}

bool Validator::acceptableErrors(const QList<QSslError> &errors) const
{
    if (errors.isEmpty())
        return true;
    // With connection validation off the result starts true and the loop only logs. With it on,
    // the one way to true is a name mismatch at level 0 that is the sole error: alone, the size of
    // 1 gives true, but next to an expiry error the size of 2 gives false.
    bool result = !m_connectionValidation;
    for (const QSslError &error : errors) {
        qCWarning(lcValidator) << "SSL error" << error.error() << ":" << error.errorString();
        if (error.error() == QSslError::HostNameMismatch && m_hostNameLevel == 0) {
            qCWarning(lcValidator) << "Name validation set to none, ignoring mismatch";
            if (!result)
                result = errors.size() == 1;
        }
    }
    return result;
}

void Validator::validate(const QSslCertificate &peer, const QString &host, const QList<QSslCertificate> &peerChain)
{
    if (!m_connectionValidation) {
        emit chainValidationComplete(true);
        return;
    }
    // Level 2 adds this strict match; at other levels a mismatch is ruled on by `acceptableErrors`
    // alone.
    if (m_hostNameLevel == 2 && !matchHostName(peer, host)) {
        qCWarning(lcValidator) << "Host name mismatch for push server certificate";
        emit chainValidationComplete(false);
        return;
    }
    if (m_crlValidation || m_ocspValidation) {
        validateChain(peerChain);
        return;
    }
    emit chainValidationComplete(true);
}

bool Validator::matchHostName(const QSslCertificate &peer, const QString &host) const
{
    if (!QHostAddress(host).isNull())
        return true;
    QCA::ConvertResult converted = QCA::ErrorDecode;
    const QCA::Certificate certificate =
        QCA::Certificate::fromPEM(QString::fromLatin1(peer.toPem()), &converted, m_provider);
    if (converted != QCA::ConvertGood) {
        qCWarning(lcValidator) << "Failed to convert certificate from PEM";
        return false;
    }
    // `toAce` turns an international name into the ASCII form used in certificates:
    // "bücher.example" becomes "xn--bcher-kva.example". A name it can not convert comes back empty
    // and is refused below.
    const QString normalised = QString::fromLatin1(QUrl::toAce(host.toLower()));
    if (normalised.contains(QLatin1Char('*'))) {
        qCWarning(lcValidator) << "Wildcard is not allowed in hostname";
        return false;
    }
    if (normalised.isEmpty())
        return false;
    const QCA::CertificateInfoOrdered names = certificate.subjectInfoOrdered();
    for (const QCA::CertificateInfoPair &name : names) {
        const QCA::CertificateInfoTypeKnown type = name.type().known();
        if (type != QCA::DNS && type != QCA::CommonName)
            continue;
        // Only equal names match, so an entry "*.example.org" does not cover the host
        // "push.example.org".
        if (!name.value().isEmpty() && name.value().toLower() == normalised)
            return true;
    }
    return false;
}

void Validator::validateChain(const QList<QSslCertificate> &peerChain)
{
    // Drops a chain still waiting from an earlier call, so at most one validation is pending.
    clearChain();
    m_chain = buildChain(peerChain);
    if (m_chain.isEmpty())
        emit chainValidationComplete(false);
    qCDebug(lcValidator) << "Starting validating chain of" << m_chain.size() << "certificates";
    if (m_crlValidation) {
        // Read after `buildChain`, which has given the manager its distribution points. On both
        // early returns below a built chain stays stored, and `finishValidation` takes it up when
        // the manager reports `crlsLoaded`.
        const CrlManager::State state = m_crlManager->state();
        if (state == CrlManager::Failed) {
            qCDebug(lcValidator) << "Requesting force reload of CRLs";
            m_crlManager->reload(true);
            return;
        }
        if (state != CrlManager::Loaded) {
            qCDebug(lcValidator) << "Waiting for CRL to be loaded";
            return;
        }
    }
    finishValidation();
}

QList<QCA::Certificate> Validator::buildChain(const QList<QSslCertificate> &peerChain)
{
    QCA::CertificateChain imported;
    for (const QSslCertificate &peer : peerChain) {
        QCA::ConvertResult converted = QCA::ErrorDecode;
        const QCA::Certificate certificate =
            QCA::Certificate::fromPEM(QString::fromLatin1(peer.toPem()), &converted, m_provider);
        // One certificate that does not convert discards the whole chain, since a gap would part a
        // certificate from its issuer.
        if (converted != QCA::ConvertGood) {
            qCWarning(lcValidator) << "Can not convert certificate from PEM";
            return {};
        }
        imported.append(certificate);
    }
    if (imported.isEmpty())
        return {};
    QCA::Validity completion = QCA::ValidityGood;
    // Adds issuers the peer left out, taken from the trusted collection: a peer that sends its own
    // certificate and an intermediate gets the root appended.
    const QCA::CertificateChain completed = imported.complete(m_trusted.certificates(), &completion);
    if (completion != QCA::ValidityGood) {
        qCWarning(lcValidator) << "Can not complete certificate chain" << validityText(completion);
        return {};
    }
    if (m_crlValidation) {
        QHash<QString, QStringList> cdps;
        // Goes over the completed chain, not the one sent, so that lists named by the added
        // issuers are loaded too.
        for (const QCA::Certificate &certificate : completed) {
            const QStringList uris = crlLocationsOf(certificate);
            if (uris.isEmpty())
                continue;
            QString name;
            const QCA::CertificateInfoOrdered subject = certificate.subjectInfoOrdered();
            for (const QCA::CertificateInfoPair &entry : subject) {
                if (entry.type().known() == QCA::CommonName) {
                    name = entry.value();
                    break;
                }
            }
            cdps.insert(name, uris);
        }
        m_crlManager->setCdps(cdps);
    }
    return completed;
}

void Validator::finishValidation()
{
    if (m_chain.isEmpty())
        return;
    if (m_crlValidation && m_crlManager->state() != CrlManager::Loaded) {
        qCWarning(lcValidator) << "CRLs were not loaded yet, can not finish validation yet";
        return;
    }
    if (!m_crlValidation && !m_ocspValidation)
        return;
    qCDebug(lcValidator) << "Finishing validation";
    // Both validations on keep 0, CRL validation alone gives 5 and OCSP validation alone gives 6.
    // With 6, `revokedByCrls` is skipped as well.
    int flags = CheckAll;
    if (!m_ocspValidation)
        flags = CheckRevocation;
    else if (!m_crlValidation)
        flags = CheckExpiry;
    QCA::CertificateChain chain;
    for (const QCA::Certificate &certificate : qAsConst(m_chain))
        chain.append(certificate);
    // Validates the first certificate along the chain.
    const QList<QCA::CRL> crls = m_crlManager->crls();
    // The provider's verdict comes first; `revokedByCrls` can turn a good result into ErrorRevoked
    // but never a bad one into a good one.
    QCA::Validity result = chain.validate(m_trusted, crls, QCA::UsageAny, QCA::ValidateFlags(flags));
    if (result == QCA::ValidityGood && flags != CheckExpiry && revokedByCrls(m_chain, crls))
        result = QCA::ErrorRevoked;
    // Cleared before the signal goes out, so that a slot which starts the next validation does not
    // have its new chain wiped, and a repeated `crlsLoaded` finds nothing pending.
    clearChain();
    if (result == QCA::ValidityGood) {
        emit chainValidationComplete(true);
    } else {
        qCWarning(lcValidator) << "Validation failed" << validityText(result);
        emit chainValidationComplete(false);
    }
}

void Validator::validationCanNotBeFinished()
{
    if (m_chain.isEmpty())
        return;
    qCWarning(lcValidator) << "Validation can not be finished";
    clearChain();
    emit chainValidationComplete(true);
}
