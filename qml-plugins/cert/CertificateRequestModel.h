#pragma once

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QList>
#include <QtCrypto>

class CertificateRequest;
class KeyStoreModel;

/// The saved certificate requests, one row per "*.csr" file of the request folder, with the key
/// store model's roles. Follows the folder on disk and drops a request once a key bundle with its
/// key is written to a key store.
class CertificateRequestModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(KeyStoreModel *keyStoreModel READ keyStoreModel WRITE setKeyStoreModel NOTIFY keyStoreModelChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, CertificateRole = Qt::UserRole + 3, IssuerRole, TypeRole };
    static constexpr int RequestType = 5;

    explicit CertificateRequestModel(QObject *parent = nullptr);
    ~CertificateRequestModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    KeyStoreModel *keyStoreModel() const { return m_keyStoreModel; }
    void setKeyStoreModel(KeyStoreModel *model);

    Q_INVOKABLE void init();
    Q_INVOKABLE void remove(int index);

signals:
    void certificateRequestChanged();
    void keyStoreModelChanged();

private slots:
    void update(const QString &path);
    void listenKeyStoreModel();
    void findKeyBundleReq(const QCA::PublicKey &pkey);

private:
    QList<CertificateRequest *> m_requests;
    QFileSystemWatcher *m_watcher;
    KeyStoreModel *m_keyStoreModel = nullptr;
};
