/*
 * Holds the state of one request, from form fields to saved file, for QML to drive through
 * properties, invokable methods and signals. m_subject collects the fields, m_privateKey holds the
 * key and m_request is the signed result, so a changed subject shows in the getters at once but
 * reaches the file only through a new signature. Generation ends later and is reported by a
 * signal. Locations and key stores come from the KeyStoreModel through plain pointers, so it has
 * to outlive this object.
 */
#pragma once

#include "Certificate.h"
#include "ComboBoxModel.h"

#include <QAbstractListModel>
#include <QtCrypto>

class KeyStoreModel;

/// A PKCS#10 request whose key pair lives on the software token, kept as a PEM file in
/// "~/CertificateRequest/". QML shows it with a certificate's fields, read from its own subject.
class CertificateRequest : public Certificate {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel *prKeyAlgorithm READ prKeyAlgorithm NOTIFY prKeyAlgorithmChanged)
    Q_PROPERTY(QAbstractListModel *prKeyLocation READ prKeyLocation NOTIFY prKeyLocationChanged)
    Q_PROPERTY(int prKeyAlgorithmId READ prKeyAlgorithmId WRITE setPrKeyAlgorithmId NOTIFY prKeyAlgorithmIdChanged)
    Q_PROPERTY(
        int prKeyLocationIndex READ prKeyLocationIndex WRITE setPrKeyLocationIndex NOTIFY prKeyLocationIndexChanged)
    Q_PROPERTY(QString keyIdentifier READ keyIdentifier WRITE setKeyIdentifier NOTIFY keyIdentifierChanged)
    Q_PROPERTY(QString keyMarker READ keyMarker WRITE setKeyMarker NOTIFY keyMarkerChanged)
    Q_PROPERTY(KeyStoreModel *keyStoreModel READ keyStoreModel WRITE setKeyStoreModel NOTIFY keyStoreModelChanged)
    // The PIN is never read back: the accessor only satisfies the property system.
    Q_PROPERTY(QString prKeyPin READ noPin WRITE setPrKeyPin NOTIFY prKeyPinChanged)
public:
    // The values are key lengths in bits and serve as row ids of the algorithm list, so changing
    // an RSA one changes the key that is generated.
    enum KeyAlgorithm { RSA2048 = 2048, RSA3072 = 3072, RSA4096 = 4096, EC384 = 384 };
    Q_ENUM(KeyAlgorithm)

    explicit CertificateRequest(QObject *parent = nullptr);
    /// A saved request read from `path` (when not empty), for the request list.
    CertificateRequest(const QString &path, KeyStoreModel *keyStoreModel, QObject *parent = nullptr);

    /// The folder of saved requests, ending in "/CertificateRequest/".
    static QString requestDirectory();
    // Has no dot: the file names add it, and so does the request list in its "*.csr" filter.
    static QString requestSuffix() { return QStringLiteral("csr"); }
    /// Whether two public keys are the same RSA, DSA or DH key; other types never match.
    static bool samePublicKey(const QCA::PublicKey &a, const QCA::PublicKey &b);

    // Null until a request has been loaded or signed; test isNull() before asking for its key.
    QCA::CertificateRequest qcaRequest() const { return m_request; }

    QAbstractListModel *prKeyAlgorithm() { return &m_algorithms; }
    // Null until init() has run with an available provider.
    QAbstractListModel *prKeyLocation() const { return m_locations; }
    int prKeyAlgorithmId() const { return m_algorithmId; }
    void setPrKeyAlgorithmId(int id);
    // A row of prKeyLocation, not an id; prKeyLocationId() gives the id belonging to that row.
    int prKeyLocationIndex() const { return m_locationIndex; }
    QString keyIdentifier() const { return m_keyIdentifier; }
    void setKeyIdentifier(const QString &identifier);
    QString keyMarker() const { return m_keyMarker; }
    void setKeyMarker(const QString &marker);
    KeyStoreModel *keyStoreModel() const { return m_keyStoreModel; }
    void setKeyStoreModel(KeyStoreModel *model);
    QString noPin() const { return QString(); }
    void setPrKeyPin(const QString &pin);

    QString issuer() const override;
    QString commonName() const override;
    QString subjectOrganization() const override;
    QString subjectOrganizationalUnit() const override;
    QString subjectLocality() const override;
    QString subjectCountryCode() const override;
    QString subjectName() const override;
    QString subjectCountry() const override;
    QString subjecAddress() const override;
    QString subjectEmail() const override;
    QString publicKeyId() const override;
    QString publicKeyTypeAlgorithm() const override;
    QString publicKeyMarker() const override;
    QString privateKeyAvailability() const override;
    QString privateKeyLocation() const override;
    QString privateKeyManufacturer() const override;
    QString fileName() const override;
    Q_INVOKABLE bool exportToFile(const QString &directory) override;
    virtual QString filePath() const;

    Q_INVOKABLE void setPrKeyLocationIndex(int id);
    Q_INVOKABLE void init();
    Q_INVOKABLE void createKeyPair();
    Q_INVOKABLE void createRequest();
    Q_INVOKABLE bool saveRequest();
    Q_INVOKABLE int prKeyLocationId() const;
    Q_INVOKABLE void pinRejected();
    Q_INVOKABLE void setCommonName(const QString &commonName);
    Q_INVOKABLE void setCurname(const QString &curname);
    Q_INVOKABLE void setName(const QString &name);
    Q_INVOKABLE void setEmail(const QString &email);
    Q_INVOKABLE void setCountryCode(const QString &code);
    Q_INVOKABLE void setCountry(const QString &country);
    Q_INVOKABLE void setLocality(const QString &locality);
    Q_INVOKABLE void setAddress(const QString &address);
    Q_INVOKABLE void setOrganization(const QString &organization);
    Q_INVOKABLE void setDepartment(const QString &department);
    Q_INVOKABLE void setPosition(const QString &position);
    Q_INVOKABLE void setSnils(const QString &snils);
    Q_INVOKABLE void setPsrn(const QString &psrn);
    Q_INVOKABLE void setTin(const QString &tin);
    Q_INVOKABLE void setEditMode(bool status);
    Q_INVOKABLE QString requestPath() const { return requestDirectory(); }

signals:
    void prKeyAlgorithmChanged();
    void prKeyAlgorithmIdChanged();
    void prKeyLocationChanged();
    void prKeyLocationIndexChanged();
    void keyIdentifierChanged();
    void keyMarkerChanged();
    // The private key is stored by now, so createRequest() may follow.
    void createKeyPairDone();
    // Comes after the request file is on disk.
    void requestCreated();
    void keyStoreModelChanged();
    void prKeyPinChanged();
    // Emitted by createRequest() when no key is held, and by saveRequest() when an edited request
    // cannot be signed again for lack of its key.
    void missingPrivateKey();

private slots:
    void keyGenFinished();

private:
    QString entry(QCA::CertificateInfoTypeKnown type) const;
    void addEntry(QCA::CertificateInfoTypeKnown type, const QString &text);
    void loadFile(const QString &path);
    void fillAlgorithms(const QStringList &features);
    /// The token key whose public half is the held request's, found over every key location.
    void findPrivateKey();
    /// `path` when nothing but `ignored` is there, else the next free "name (N).csr" beside it.
    QString uniquePath(const QString &path, const QString &ignored);
    bool writeRequest(const QString &path) const;

    // When the saved file still exists, makes saveRequest() sign again and replace that file
    // instead of adding another.
    bool m_editMode = false;
    ComboBoxModel m_algorithms;
    // Borrowed from the key store model and not deleted here.
    ComboBoxModel *m_locations = nullptr;
    int m_algorithmId = -1;
    // -1 until a row is chosen or findPrivateKey() finds the key's location.
    int m_locationIndex = -1;
    QCA::SecureArray m_pin;
    QString m_keyIdentifier;
    QString m_keyMarker;
    QString m_fileName;
    // Empty for a request not yet saved and for a file that could not be read; the request list
    // then has nothing to delete.
    QString m_filePath;
    // Set by keyGenFinished() for a new key or by findPrivateKey() for a saved request.
    QCA::PrivateKey m_privateKey;
    // What the subject getters show; it can be ahead of m_request until the next signature.
    QCA::CertificateInfo m_subject;
    QCA::CertificateRequest m_request;
    QCA::CertificateOptions m_options{QCA::PKCS10};
    KeyStoreModel *m_keyStoreModel = nullptr;
    QCA::KeyStore *m_keyStore = nullptr;
    // A member, because generation goes on after createKeyPair() has returned and needs a living
    // generator.
    QCA::KeyGenerator m_generator;
};
