#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtCrypto>
#include <functional>

/// One X.509 certificate, with its key bundle when the private key came along, as ready-to-show
/// texts for QML. Every field is a virtual accessor and every derived value is read through them,
/// so a subclass that overrides one field changes everything built on it.
class Certificate : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString commonName READ commonName CONSTANT)
    Q_PROPERTY(QString serialNumber READ serialNumber CONSTANT)
    Q_PROPERTY(QDateTime notValidBefore READ notValidBefore CONSTANT)
    Q_PROPERTY(QDateTime notValidAfter READ notValidAfter CONSTANT)
    Q_PROPERTY(QString issuer READ issuer CONSTANT)
    Q_PROPERTY(QString signatureType READ signatureType CONSTANT)
    Q_PROPERTY(QString subjectOrganization READ subjectOrganization CONSTANT)
    Q_PROPERTY(QString subjectOrganizationalUnit READ subjectOrganizationalUnit CONSTANT)
    Q_PROPERTY(QString subjectLocality READ subjectLocality CONSTANT)
    Q_PROPERTY(QString subjectCountryCode READ subjectCountryCode CONSTANT)
    Q_PROPERTY(QString signatureAlgorithm READ signatureAlgorithm CONSTANT)
    Q_PROPERTY(QString subjectName READ subjectName CONSTANT)
    Q_PROPERTY(QString subjectCountry READ subjectCountry CONSTANT)
    Q_PROPERTY(QString subjecAddress READ subjecAddress CONSTANT)
    Q_PROPERTY(QString subjectEmail READ subjectEmail CONSTANT)
    Q_PROPERTY(QString subjectInn READ subjectInn CONSTANT)
    Q_PROPERTY(QString subjectSnils READ subjectSnils CONSTANT)
    Q_PROPERTY(QString subjectOgrn READ subjectOgrn CONSTANT)
    Q_PROPERTY(QString subjectInnle READ subjectInnle CONSTANT)
    Q_PROPERTY(QString subjectOgrnip READ subjectOgrnip CONSTANT)
    Q_PROPERTY(QString subjectIdentificationKind READ subjectIdentificationKind CONSTANT)
    Q_PROPERTY(QString publicKeyId READ publicKeyId CONSTANT)
    Q_PROPERTY(QString publicKeyTypeAlgorithm READ publicKeyTypeAlgorithm CONSTANT)
    Q_PROPERTY(QString publicKeyMarker READ publicKeyMarker CONSTANT)
    Q_PROPERTY(QString privateKeyAvailability READ privateKeyAvailability CONSTANT)
    Q_PROPERTY(QString privateKeyLocation READ privateKeyLocation CONSTANT)
    Q_PROPERTY(QString privateKeyManufacturer READ privateKeyManufacturer CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(bool isRoot READ isRoot CONSTANT)
    Q_PROPERTY(bool isNull READ isNull CONSTANT)
public:
    enum CertificateRequestFormat { PKCS10 = 0, SPKAC = 1 };
    Q_ENUM(CertificateRequestFormat)
    enum CertificateInfoTypeKnown {
        CommonName = 0,
        Email = 1,
        EmailLegacy = 2,
        Organization = 3,
        OrganizationalUnit = 4,
        Locality = 5,
        IncorporationLocality = 6,
        State = 7,
        IncorporationState = 8,
        Country = 9,
        IncorporationCountry = 10,
        URI = 11,
        DNS = 12,
        IPAddress = 13,
        XMPP = 14,
        INN = 15,
        OGRN = 16,
        SNILS = 17,
        INNLE = 18,
        OGRNIP = 19,
        IdentificationKind = 20
    };
    Q_ENUM(CertificateInfoTypeKnown)
    enum Validity {
        ValidityGood = 0,
        ErrorRejected = 1,
        ErrorUntrusted = 2,
        ErrorSignatureFailed = 3,
        ErrorInvalidCA = 4,
        ErrorInvalidPurpose = 5,
        ErrorSelfSigned = 6,
        ErrorRevoked = 7,
        ErrorPathLengthExceeded = 8,
        ErrorExpired = 9,
        ErrorExpiredCA = 10,
        ErrorValidityUnknown = 64
    };
    Q_ENUM(Validity)

    explicit Certificate(QObject *parent = nullptr);
    Certificate(const QCA::Certificate &certificate, QObject *parent = nullptr);
    Certificate(const QCA::Certificate &certificate, const QCA::KeyBundle &keyBundle, QObject *parent = nullptr);
    Certificate(const QString &path, QObject *parent = nullptr);

    /// Takes the certificate of a PEM file and its file name; false when there is no file, no
    /// certificate in it, or the same certificate as held already.
    bool loadFromPemFile(const QString &path);

    QCA::Certificate qcaCertificate() const { return m_certificate; }
    QCA::KeyBundle keyBundle() const { return m_keyBundle; }
    void setQcaCertificate(const QCA::Certificate &certificate) { m_certificate = certificate; }
    void setKeyBundle(const QCA::KeyBundle &keyBundle) { m_keyBundle = keyBundle; }
    /// Copies the other's certificate and key bundle, not its file name.
    void assignFrom(const Certificate &other);

    QString serialNumber() const;
    QDateTime notValidBefore() const;
    QDateTime notValidAfter() const;
    QString signatureType() const;

    virtual QString issuer() const;
    virtual QString commonName() const;
    virtual QString subjectOrganization() const;
    virtual QString subjectOrganizationalUnit() const;
    virtual QString subjectLocality() const;
    virtual QString subjectCountryCode() const;
    virtual QString signatureAlgorithm() const;
    virtual QString subjectName() const;
    virtual QString subjectCountry() const;
    virtual QString subjecAddress() const;
    virtual QString subjectEmail() const;
    virtual QString subjectInn() const;
    virtual QString subjectSnils() const;
    virtual QString subjectOgrn() const;
    virtual QString subjectInnle() const;
    virtual QString subjectOgrnip() const;
    virtual QString subjectIdentificationKind() const;
    virtual QString publicKeyId() const;
    virtual QString publicKeyTypeAlgorithm() const;
    virtual QString publicKeyMarker() const;
    virtual QString privateKeyAvailability() const;
    virtual QString privateKeyLocation() const;
    virtual QString privateKeyManufacturer() const;
    virtual QString fileName() const;
    virtual bool isNull() const;
    virtual bool isRoot() const;
    virtual void setFileName(const QString &fileName);
    /// Writes the certificate as PEM into the directory under `fileName`.
    Q_INVOKABLE virtual bool exportToFile(const QString &directory);

    /// Bytes as upper-case hexadecimal pairs joined by ":"; a single byte loses a leading zero.
    static QString hexPairs(const QByteArray &bytes);
    /// The display name of a signature algorithm number.
    static QString signatureAlgorithmName(int algorithm);

signals:
    void fileExported(bool status);

protected:
    QString subjectEntry(int type) const;
    /// Has `write` store the file at `fileName` inside the directory, refusing names that would land
    /// elsewhere, and reports the outcome as `exportToFile` does.
    bool exportPem(const QString &directory, const std::function<bool(const QString &)> &write);

private:
    QCA::Certificate m_certificate;
    QCA::KeyBundle m_keyBundle;
    QString m_fileName;
};
