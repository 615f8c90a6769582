#pragma once

#include "Certificate.h"
#include "ComboBoxModel.h"
#include "KeyStoreItem.h"
#include "QcaAskerThread.h"

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>
#include <QtCrypto>

/// Every key store that QCA reports (the system store, the user's stores, the PKCS#11 provider's
/// tokens) as one list of entries, with import of a certificate or a key bundle into the user token
/// "USER" and removal of entries. Holds the private-key locations and the asker thread that answers
/// the provider's questions during writes and removals.
class KeyStoreModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(QAbstractListModel *certLocation READ certLocation NOTIFY certLocationChanged)
    Q_PROPERTY(QString importedCertificateFileName READ importedCertificateFileName CONSTANT)
    Q_PROPERTY(bool importedCertificateIsRoot READ importedCertificateIsRoot CONSTANT)
    Q_PROPERTY(QString importedCertificateCommonName READ importedCertificateCommonName CONSTANT)
    Q_PROPERTY(Error error READ error CONSTANT)
public:
    enum Type {
        System = 0,
        User = 1,
        Application = 2,
        SmartCard = 3,
        PGPKeyring = 4,
        Request = 5,
        Imported = 6,
        RootImported = 7
    };
    Q_ENUM(Type)
    enum Location { HW = 0, TrustZone = 1, SoftHSM = 2, Unknown = 3 };
    Q_ENUM(Location)
    /// NoError: no key bundle was loaded yet, or the last one loaded.
    enum Error { NoError = -1, ErrorDecode = 0, ErrorPassphrase = 1, ErrorFile = 2, ErrorUnknown = 3 };
    Q_ENUM(Error)
    enum Role { NameRole = Qt::UserRole + 1, KeyStoreEntryRole, CertificateRole, IssuerRole, TypeRole, EntryIdRole };

    static constexpr const char *Pkcs11Provider = "qca-talvor-pkcs11";
    static constexpr const char *OpenSslProvider = "qca-talvor-openssl";
    static constexpr const char *UserStore = "USER";

    explicit KeyStoreModel(QObject *parent = nullptr);
    ~KeyStoreModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isBusy() const { return m_isBusy; }
    QAbstractListModel *certLocation() { return &m_certLocation; }
    ComboBoxModel *certLocations() { return &m_certLocation; }
    int certLocationId() const { return m_certLocationId; }
    QString importedCertificateFileName() const { return m_importedCertificate.fileName(); }
    bool importedCertificateIsRoot() const { return m_importedCertificate.isRoot(); }
    QString importedCertificateCommonName() const { return m_importedCertificate.commonName(); }
    Error error() const { return m_error; }

    QcaAskerThread *askerThread() { return &m_askerThread; }
    QCA::Provider *provider() const { return m_provider; }
    bool isProviderAvailable() const { return m_providerAvailable; }
    /// The first opened key store of that name, in opening order, or null.
    QCA::KeyStore *findKeyStore(const QString &name) const;
    /// The loaded provider of that name (the default provider included), or null with a warning;
    /// fills `config` with its configuration when given.
    static QCA::Provider *findProvider(const QString &name, QVariantMap *config = nullptr);

    Q_INVOKABLE bool certificateFromPEMFile(const QString &path);
    Q_INVOKABLE bool keyBundleFromFile(const QString &path, const QString &password);
    Q_INVOKABLE void resetImportedCertificate();
    Q_INVOKABLE void resetImportedKeyBundle();
    Q_INVOKABLE void importCertificate();
    Q_INVOKABLE void importKeyBundle();
    Q_INVOKABLE void setCertLocationId(int id);
    Q_INVOKABLE void removeCertificate(const QString &entryId);

signals:
    void keysReady();
    void keysNotReady();
    void busyChanged();
    void typeModelChanged();
    void certLocationChanged();
    void entryWrittenChanged(bool isEmpty);
    void keyBundleWritten(const QCA::PublicKey &pkey);
    void entryRemovedChanged(bool success);

private slots:
    void ksAvailable(const QString &keyStoreId);
    void entryWritten(const QString &entryId);
    void ksUpdated();
    void ksUnavailable();
    void ksmBusyStarted();
    void ksmBusyFinished();
    void entryRemoved(bool success);

private:
    void setBusy(bool busy);
    /// The "USER" store when it can take an import of the held certificate, else null; gives the
    /// asker the store's id and the entry name for the write.
    QCA::KeyStore *importTarget();
    void removeRow(int row);

    QCA::KeyStoreManager m_manager;
    QList<QCA::KeyStore *> m_keyStores;
    bool m_isBusy = false;
    bool m_providerAvailable = false;
    int m_certLocationId = -1;
    QList<KeyStoreItem> m_rows;
    QcaAskerThread m_askerThread;
    QCA::Provider *m_provider = nullptr;
    QVariantMap m_providerConfig;
    Certificate m_importedCertificate;
    ComboBoxModel m_certLocation;
    Error m_error = NoError;
};
