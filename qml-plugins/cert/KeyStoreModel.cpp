/*
 * Shows the entries of QCA's key stores as rows and changes the stores by import and removal. The
 * manager announces a store, ksAvailable opens it, and its updated signal runs ksUpdated, which
 * brings the rows in line with the store's entries; ksUnavailable drops the store with its rows.
 * An import first loads a file into m_importedCertificate and then writes that to the store.
 * Before a write or a removal the asker's handler must get the store id and entry name, and the
 * rows follow only when the store reports its update.
 */
#include "KeyStoreModel.h"

#include "CertFiles.h"

#include <QDebug>
#include <QQmlEngine>
#include <algorithm>
#include <openssl/crypto.h>

namespace {

// How long the destructor waits before it logs a warning; after that it waits without a limit.
constexpr int AskerThreadWaitMs = 3000;

// Results without a case of their own, ConvertGood included, become ErrorUnknown, so a bundle that
// came back null is not reported as NoError.
KeyStoreModel::Error errorOf(QCA::ConvertResult result)
{
    switch (result) {
    case QCA::ErrorDecode:
        return KeyStoreModel::ErrorDecode;
    case QCA::ErrorPassphrase:
        return KeyStoreModel::ErrorPassphrase;
    case QCA::ErrorFile:
        return KeyStoreModel::ErrorFile;
    default:
        return KeyStoreModel::ErrorUnknown;
    }
}

} // namespace

KeyStoreModel::KeyStoreModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_manager(this)
{
    QCA::KeyStoreManager::start();
    connect(&m_manager, &QCA::KeyStoreManager::keyStoreAvailable, this, &KeyStoreModel::ksAvailable);
    connect(&m_manager, &QCA::KeyStoreManager::busyStarted, this, &KeyStoreModel::ksmBusyStarted);
    connect(&m_manager, &QCA::KeyStoreManager::busyFinished, this, &KeyStoreModel::ksmBusyFinished);
    m_manager.sync();
    m_askerThread.start();

    m_provider = findProvider(QString::fromLatin1(Pkcs11Provider), &m_providerConfig);
    // findProvider fills the map only on a match, so it is empty for a missing provider as well as
    // for one without settings. In both cases m_providerAvailable stays false.
    if (m_providerConfig.isEmpty()) {
        qWarning() << QStringLiteral("Provider %1 config is empty!").arg(QString::fromLatin1(Pkcs11Provider));
    } else if (m_provider) {
        m_providerAvailable = true;
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                            nullptr);
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // The map is a copy of the provider's settings: the added flag reaches the provider only
        // through the setProviderConfig call below.
        m_providerConfig.insert(QStringLiteral("allow_load_rootca"), true);
        QCA::setProviderConfig(m_provider->name(), m_providerConfig);
    }

    for (const QString &id : m_manager.keyStores())
        ksAvailable(id);
    // This must follow the loop, since ksAvailable adds the locations: the result is 2 (SoftHSM)
    // once that row exists, and -1 while there is none.
    m_certLocationId = m_certLocation.firstId();
    m_isBusy = m_manager.isBusy();
}

KeyStoreModel::~KeyStoreModel()
{
    // Rows hold bare pointers to their stores, so they go first. The stores were opened on
    // m_manager and are deleted here in the body, before the members, m_manager among them, are
    // destroyed.
    m_rows.clear();
    qDeleteAll(m_keyStores);
    m_keyStores.clear();
    m_askerThread.quit();
    if (!m_askerThread.wait(AskerThreadWaitMs)) {
        // Destroying a running thread would end the process; the handler only waits on the library.
        qWarning() << "QcaAskerThread did not end in" << AskerThreadWaitMs << "ms; still waiting for it";
        m_askerThread.wait();
    }
}

QCA::Provider *KeyStoreModel::findProvider(const QString &name, QVariantMap *config)
{
    QCA::ProviderList providers = QCA::providers();
    providers.append(QCA::defaultProvider());
    for (QCA::Provider *provider : providers) {
        if (provider && provider->name() == name) {
            if (config)
                *config = QCA::getProviderConfig(name);
            return provider;
        }
    }
    qWarning() << QStringLiteral("Provider %1 not supported!").arg(name);
    return nullptr;
}

int KeyStoreModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant KeyStoreModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and is caught here too.
    if (index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const KeyStoreItem &row = m_rows.at(index.row());
    Certificate *certificate = row.entry->certificate();
    switch (role) {
    // The name falls back from the common name to the organizational unit and then to a translated
    // placeholder, so a row is not left blank.
    case NameRole: {
        QString name = certificate->commonName();
        if (name.isEmpty())
            name = certificate->subjectOrganizationalUnit();
        return name.isEmpty() ? qtTrId("qca-se-unnamed") : name;
    }
    case KeyStoreEntryRole:
        // Scripts get the bare pointer while the row keeps the ownership, so it is good only as
        // long as the row holds the entry.
        return QVariant::fromValue(row.entry.get());
    case CertificateRole:
        return QVariant::fromValue(certificate);
    case IssuerRole: {
        QString issuer = certificate->issuer();
        if (issuer.isEmpty())
            issuer = certificate->subjectOrganization();
        return issuer.isEmpty() ? qtTrId("qca-se-unknown_organization") : issuer;
    }
    case TypeRole:
        // This is QCA's own store type, which runs from System (0) to PGPKeyring (4); Request,
        // Imported and RootImported do not come from here.
        return int(row.store->type());
    case EntryIdRole:
        return row.entry->data()->id();
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyStoreModel::roleNames() const
{
    return {{NameRole, "name"},
            {KeyStoreEntryRole, "keyStoreEntry"},
            {CertificateRole, "certificate"},
            {IssuerRole, "issuer"},
            {TypeRole, "type"},
            {EntryIdRole, "entryId"}};
}

QCA::KeyStore *KeyStoreModel::findKeyStore(const QString &name) const
{
    for (QCA::KeyStore *store : m_keyStores) {
        if (store->name() == name)
            return store;
    }
    return nullptr;
}

// Several slots report the manager's state, often the same one again; the signal goes out only
// when the value changes.
void KeyStoreModel::setBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    emit busyChanged();
}

void KeyStoreModel::ksAvailable(const QString &keyStoreId)
{
    auto store = new QCA::KeyStore(keyStoreId, &m_manager);
    m_keyStores.append(store);
    // containsType looks for the store's name, which is kept as the location's type. A store that
    // is announced again under the same name therefore adds no second row.
    if (!store->name().isEmpty() && store->type() != QCA::KeyStore::System &&
        !m_certLocation.containsType(store->name()) && store->id() == QLatin1String(UserStore)) {
        m_certLocation.append(SoftHSM, qtTrId("qca-me-softhsm"), store->name());
        emit certLocationChanged();
    }
    // The signals are connected before asynchronous mode starts, because the first updated signal
    // is what brings the store's entries into the rows.
    connect(store, &QCA::KeyStore::updated, this, &KeyStoreModel::ksUpdated);
    connect(store, &QCA::KeyStore::unavailable, this, &KeyStoreModel::ksUnavailable);
    connect(store, &QCA::KeyStore::entryWritten, this, &KeyStoreModel::entryWritten);
    connect(store, &QCA::KeyStore::entryRemoved, this, &KeyStoreModel::entryRemoved);
    store->startAsynchronousMode();
    setBusy(m_manager.isBusy());
}

// The row must be in range. Views are told before the list shrinks, and first and last are the
// same row since the range includes both ends.
void KeyStoreModel::removeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void KeyStoreModel::ksUpdated()
{
    // The slot serves all stores and tells them apart by the sender, so it does its work only when
    // a store's signal calls it.
    auto store = qobject_cast<QCA::KeyStore *>(sender());
    if (!store || !store->isValid() || store->name().isEmpty()) {
        qWarning() << "Error: KeyStore not valid";
        return;
    }
    setBusy(m_manager.isBusy());
    const QList<QCA::KeyStoreEntry> entries = store->entryList();

    // Removes this store's rows whose entries are gone. The row number advances only when nothing
    // was removed: with rows A, B, C and B gone, C moves to row 1 and is looked at next. Rows of
    // other stores stay, whatever their ids.
    for (int row = 0; row < m_rows.size();) {
        const QString id = m_rows.at(row).entry->data()->id();
        const bool listed = std::any_of(entries.cbegin(), entries.cend(),
                                        [&id](const QCA::KeyStoreEntry &entry) { return entry.id() == id; });
        if (!listed && m_rows.at(row).store == store)
            removeRow(row);
        else
            ++row;
    }

    // Adds what is new and leaves the present rows untouched, so pointers that scripts hold to
    // them stay good. Entries without a name and key bundles that read as null get no row.
    for (const QCA::KeyStoreEntry &entry : entries) {
        if (entry.name().isEmpty())
            continue;
        const bool isBundle = entry.type() == QCA::KeyStoreEntry::TypeKeyBundle;
        if (isBundle && entry.keyBundle().isNull())
            continue;
        // The store is compared as well as the id, so an equal id in another store does not hide
        // this entry.
        const bool present = std::any_of(m_rows.cbegin(), m_rows.cend(), [&](const KeyStoreItem &row) {
            return row.store == store && row.entry->data()->id() == entry.id();
        });
        if (present)
            continue;
        // Sent for each key bundle first seen on a smart card, which includes those already there
        // at the first listing, not just fresh imports. It goes out before the row exists.
        if (store->type() == QCA::KeyStore::SmartCard && isBundle)
            emit keyBundleWritten(entry.keyBundle().privateKey().toPublicKey());
        auto row = std::make_shared<KeyStoreEntry>(entry);
        // The rows own their entries; a script that reads one through `data` must not collect it.
        QQmlEngine::setObjectOwnership(row.get(), QQmlEngine::CppOwnership);
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
        m_rows.append({row, store});
        endInsertRows();
    }
}

void KeyStoreModel::ksUnavailable()
{
    auto store = qobject_cast<QCA::KeyStore *>(sender());
    if (!store)
        return;
    // Going from the end, a removal shifts only rows that were already looked at, so none is
    // skipped.
    for (int row = m_rows.size() - 1; row >= 0; --row) {
        if (m_rows.at(row).store == store)
            removeRow(row);
    }
    // The store is the sender of the signal being handled, so its deletion is left to the event
    // loop. Its rows are gone by now and nothing in the lists points to it.
    m_keyStores.removeAll(store);
    store->deleteLater();
}

void KeyStoreModel::ksmBusyStarted()
{
    emit keysNotReady();
    setBusy(true);
}

void KeyStoreModel::ksmBusyFinished()
{
    emit keysReady();
    setBusy(false);
}

void KeyStoreModel::entryWritten(const QString &entryId)
{
    // An empty id is how QCA reports a failed write, so true means failure here, the opposite of
    // the flag in entryRemoved.
    emit entryWrittenChanged(entryId.isEmpty());
}

void KeyStoreModel::entryRemoved(bool success)
{
    emit entryRemovedChanged(success);
}

// error() keeps its former value here, whether the load works or not: only keyBundleFromFile sets
// it.
bool KeyStoreModel::certificateFromPEMFile(const QString &path)
{
    return m_importedCertificate.loadFromPemFile(path);
}

bool KeyStoreModel::keyBundleFromFile(const QString &path, const QString &password)
{
    const QString provider = QString::fromLatin1(OpenSslProvider);
    // QCA dereferences a missing provider's context: ask first.
    if (!QCA::isSupported("pkey", provider)) {
        qWarning() << QStringLiteral("Provider %1 not supported!").arg(provider);
        m_error = ErrorUnknown;
        return false;
    }
    QCA::ConvertResult result = QCA::ErrorDecode;
    QString refusal;
    const QCA::KeyBundle bundle = CertFiles::keyBundle(path, password.toLocal8Bit(), provider, &result, &refusal);
    // The part after the last slash: for "/tmp/a.p12" the slash is at 4 and the name starts at 5.
    // Without a slash lastIndexOf gives -1, so the start is 0 and the whole path is the name.
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (bundle.isNull()) {
        qWarning().noquote() << QStringLiteral("Key bundle %1 not loaded: %2").arg(fileName, refusal);
        m_error = errorOf(result);
        return false;
    }
    const QCA::CertificateChain chain = bundle.certificateChain();
    if (chain.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Key bundle %1 not loaded: no certificate").arg(fileName);
        m_error = ErrorDecode;
        return false;
    }
    // The held import is replaced only after all checks have passed, so a failed load leaves the
    // former one in place. The file name set here becomes the entry name that importTarget gives
    // the asker.
    m_importedCertificate.setQcaCertificate(chain.primary());
    m_importedCertificate.setKeyBundle(bundle);
    m_importedCertificate.setFileName(fileName);
    m_error = NoError;
    return true;
}

void KeyStoreModel::resetImportedCertificate()
{
    m_importedCertificate.setQcaCertificate(QCA::Certificate());
}

void KeyStoreModel::resetImportedKeyBundle()
{
    m_importedCertificate.setQcaCertificate(QCA::Certificate());
    m_importedCertificate.setKeyBundle(QCA::KeyBundle());
}

QCA::KeyStore *KeyStoreModel::importTarget()
{
    QCA::KeyStore *store = findKeyStore(QString::fromLatin1(UserStore));
    if (!store || store->type() != QCA::KeyStore::SmartCard || !store->isValid() || store->name().isEmpty() ||
        m_importedCertificate.isNull())
        return nullptr;
    // The handler learns the store and the entry name before the caller starts writeEntry, as the
    // provider may ask its questions during the write.
    QcaHandler *handler = m_askerThread.handler();
    handler->setKeyStoreId(store->id());
    handler->setEntryName(m_importedCertificate.fileName());
    return store;
}

void KeyStoreModel::importCertificate()
{
    QCA::KeyStore *store = importTarget();
    const QCA::Certificate certificate = m_importedCertificate.qcaCertificate();
    // In asynchronous mode the call returns before the write is done; the outcome arrives through
    // the entryWritten slot.
    if (store && !certificate.isNull())
        store->writeEntry(certificate);
}

void KeyStoreModel::importKeyBundle()
{
    if (QCA::KeyStore *store = importTarget())
        store->writeEntry(m_importedCertificate.keyBundle());
}

void KeyStoreModel::setCertLocationId(int id)
{
    m_certLocationId = id;
}

void KeyStoreModel::removeCertificate(const QString &entryId)
{
    if (entryId.isEmpty()) {
        qWarning() << "KeyStore entry ID is empty. Certificate cannot be deleted";
        return;
    }
    if (m_rows.isEmpty()) {
        qWarning() << "KeyStoreModel is empty. Certificate cannot be deleted";
        return;
    }
    const auto row = std::find_if(m_rows.cbegin(), m_rows.cend(),
                                  [&entryId](const KeyStoreItem &item) { return item.entry->data()->id() == entryId; });
    // An id that no row has ends the removal without a warning.
    if (row == m_rows.cend())
        return;
    if (row->store->type() == QCA::KeyStore::System) {
        qWarning() << "System certificate cannot be deleted";
        return;
    }
    // The provider knows the entry by its own name, not by the one the user reads.
    const QCA::KeyStoreEntry *entry = row->entry->data();
    const QString name = entry->isNull() ? QString() : entry->name();
    if (name.isEmpty()) {
        qWarning() << "KeyStore entry name is empty. Certificate cannot be deleted";
        return;
    }
    QCA::KeyStore *store = row->store;
    m_askerThread.handler()->setKeyStoreId(store->id());
    m_askerThread.handler()->setEntryName(name);
    // The row is not removed here: it goes when ksUpdated finds the entry missing from the store's
    // list, so a failed removal leaves it shown.
    store->removeEntry(entryId);
}
