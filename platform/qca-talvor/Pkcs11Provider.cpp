// "qca-talvor-pkcs11": stands in for the platform's PKCS#11 provider with one writable smart-card
// key store, name and id "USER", kept in memory for the life of the process. Writes and removals
// ask for the token's PIN through QCA's password asker when the configuration sets one ("pin").
// RSA keys generated without blocking land on the token as key bundles without a certificate;
// generation and certificate requests are done by qca-ossl on the token's behalf.
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QtCrypto>
#include <QtPlugin>
#include <algorithm>
#include <qcaprovider.h>

namespace {

const QString ProviderName = QStringLiteral("qca-talvor-pkcs11");
const QString StoreId = QStringLiteral("USER");
const QString FormType = QStringLiteral("http://talvor.ru/qca/forms/qca-talvor-pkcs11#1.0");

// One object on the token. The type tells which of the two payloads is filled: a key bundle leaves
// the certificate null, and a certificate leaves the bundle null. The id stays empty until
// Token::add() assigns one.
struct StoredEntry {
    QString id;
    QString name;
    QCA::KeyStoreEntry::Type type;
    QCA::KeyBundle bundle;
    QCA::Certificate certificate;
};

// The token's content and PIN, shared by every context of the process.
class Token {
public:
    // The token is built on first use and destroyed only at process exit, which is why
    // Provider::deinit() empties it earlier.
    static Token &instance()
    {
        static Token token;
        return token;
    }

    // Hands out a copy taken under the lock, so callers can loop over it without holding the mutex
    // while other threads add or remove entries.
    QList<StoredEntry> entries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }

    QString add(StoredEntry entry)
    {
        QMutexLocker locker(&m_mutex);
        // Overwrites whatever id the caller gave. The counter is not reset by remove() or clear(),
        // so an id is not used twice: after USER:1 and USER:2, removing USER:2 makes the next
        // entry USER:3.
        entry.id = QStringLiteral("USER:%1").arg(++m_lastId);
        m_entries.append(entry);
        return entry.id;
    }

    bool remove(const QString &id)
    {
        QMutexLocker locker(&m_mutex);
        const auto end = std::remove_if(m_entries.begin(), m_entries.end(),
                                        [&id](const StoredEntry &entry) { return entry.id == id; });
        // Has to be worked out before the erase, which invalidates the iterator. It is false when
        // no entry has the id.
        const bool removed = end != m_entries.end();
        m_entries.erase(end, m_entries.end());
        return removed;
    }

    // Drops the entries alone; the PIN, the id counter and the watching lists stay as they are.
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_entries.clear();
    }

    // Has every key store list announce a change of the token, in its own thread.
    void watch(QCA::KeyStoreListContext *list)
    {
        QMutexLocker locker(&m_mutex);
        // Held through a QPointer, which turns null when the list context is deleted, so
        // announce() can skip it without the context having to sign off.
        m_lists.append(list);
    }

    void announce()
    {
        // The calls below are queued, so no slot runs while this lock is held. A direct emission
        // could lead a slot back into entries(), which would wait forever on the same
        // non-recursive mutex.
        QMutexLocker locker(&m_mutex);
        for (const QPointer<QCA::KeyStoreListContext> &list : qAsConst(m_lists)) {
            if (list)
                QMetaObject::invokeMethod(list, "storeUpdated", Qt::QueuedConnection, Q_ARG(int, 0));
        }
    }

    void setEllipticCurves(bool on)
    {
        QMutexLocker locker(&m_mutex);
        m_ellipticCurves = on;
    }

    bool ellipticCurves() const
    {
        QMutexLocker locker(&m_mutex);
        return m_ellipticCurves;
    }

    void setPin(const QString &pin)
    {
        QMutexLocker locker(&m_mutex);
        m_pin = pin;
    }

    QString pin() const
    {
        QMutexLocker locker(&m_mutex);
        return m_pin;
    }

private:
    // Guards every field below. It is mutable so that the const getters can lock it as well.
    mutable QMutex m_mutex;
    QList<StoredEntry> m_entries;
    QString m_pin;
    int m_lastId = 0;
    QList<QPointer<QCA::KeyStoreListContext>> m_lists;
    bool m_ellipticCurves = false;
};

// Asks the application for the token's PIN when the token has one.
bool unlocked()
{
    // Works on a copy of the PIN, so the token's mutex is free again while the application takes
    // its time to answer.
    const QString pin = Token::instance().pin();
    // An empty PIN means a token without protection: nobody is asked and the action goes ahead.
    if (pin.isEmpty())
        return true;
    QCA::PasswordAsker asker;
    asker.ask(QCA::Event::StylePIN, QCA::KeyStoreInfo(QCA::KeyStore::SmartCard, StoreId, StoreId), QCA::KeyStoreEntry(),
              nullptr);
    // Blocks the caller until the question is answered. No answer is remembered, so each write or
    // removal asks anew.
    asker.waitForResponse();
    return asker.accepted() && asker.password().toByteArray() == pin.toUtf8();
}

// A private key over a key context of a provider, as QCA makes its own.
class AdoptedKey : public QCA::PrivateKey {
public:
    // The key takes over the context and deletes it with itself, so the caller must not delete it.
    explicit AdoptedKey(QCA::PKeyContext *context) { change(context); }
};

// Keeps a key that qca-ossl generated for the token as a key bundle without a certificate.
void storeGenerated(const QCA::RSAContext &generated)
{
    // The generated key's own provider is qca-ossl, because createContext() passes its contexts on
    // unwrapped; the container made here therefore comes from the provider that understands the
    // key.
    auto pkey = static_cast<QCA::PKeyContext *>(generated.provider()->createContext(QStringLiteral("pkey")));
    if (!pkey)
        return;
    // Passes a clone, as the generated context still belongs to whoever asked for the key.
    pkey->setKey(static_cast<QCA::PKeyBase *>(generated.clone()));
    const AdoptedKey key(pkey);
    // The PIN question comes last, so a generation that gave no private key ends here without
    // bothering the user.
    if (key.isNull() || !key.isPrivate() || !unlocked())
        return;
    QCA::KeyBundle bundle;
    bundle.setCertificateChainAndKey(QCA::CertificateChain(), key);
    StoredEntry entry{{}, QStringLiteral("RSA key"), QCA::KeyStoreEntry::TypeKeyBundle, bundle, {}};
    Token::instance().add(entry);
    // No list context is at hand here to emit storeUpdated itself, so the token tells all the
    // lists that watch it.
    Token::instance().announce();
}

// Shows one entry to QCA from a copy made at construction, so it keeps its answers even after the
// entry has left the token.
class EntryContext : public QCA::KeyStoreEntryContext {
    Q_OBJECT
public:
    EntryContext(QCA::Provider *provider, const StoredEntry &entry)
        : QCA::KeyStoreEntryContext(provider)
        , m_entry(entry)
    {
    }

    QCA::Provider::Context *clone() const override { return new EntryContext(provider(), m_entry); }
    QCA::KeyStoreEntry::Type type() const override { return m_entry.type; }
    QString id() const override { return m_entry.id; }
    QString name() const override { return m_entry.name; }
    QString storeId() const override { return StoreId; }
    QString storeName() const override { return StoreId; }
    // Joins provider name and entry id, for instance "qca-talvor-pkcs11/USER:1".
    QString serialize() const override { return ProviderName + QLatin1Char('/') + m_entry.id; }
    QCA::KeyBundle keyBundle() const override { return m_entry.bundle; }
    QCA::Certificate certificate() const override { return m_entry.certificate; }

private:
    StoredEntry m_entry;
};

// Presents the token as a list of exactly one store, whose context id is 0. Other ids get empty
// names, no entries and refused writes.
class StoreListContext : public QCA::KeyStoreListContext {
    Q_OBJECT
public:
    explicit StoreListContext(QCA::Provider *provider)
        : QCA::KeyStoreListContext(provider)
    {
        Token::instance().watch(this);
    }

    QCA::Provider::Context *clone() const override { return nullptr; }

    // There is nothing to search for, so the list is ready at once; the signal is queued so that
    // it comes after start() has returned.
    void start() override { QMetaObject::invokeMethod(this, "busyEnd", Qt::QueuedConnection); }
    QList<int> keyStores() override { return {0}; }
    QCA::KeyStore::Type type(int) const override { return QCA::KeyStore::SmartCard; }
    QString storeId(int id) const override { return id == 0 ? StoreId : QString(); }
    QString name(int id) const override { return id == 0 ? StoreId : QString(); }
    bool isReadOnly(int id) const override { return id != 0; }
    QList<QCA::KeyStoreEntry::Type> entryTypes(int) const override
    {
        return {QCA::KeyStoreEntry::TypeKeyBundle, QCA::KeyStoreEntry::TypeCertificate};
    }

    QList<QCA::KeyStoreEntryContext *> entryList(int id) override
    {
        QList<QCA::KeyStoreEntryContext *> list;
        if (id != 0)
            return list;
        for (const StoredEntry &entry : Token::instance().entries())
            list.append(new EntryContext(provider(), entry));
        return list;
    }

    // Returns a new context for the entry, or null when the store or the entry id is unknown.
    QCA::KeyStoreEntryContext *entry(int id, const QString &entryId) override
    {
        for (const StoredEntry &entry : Token::instance().entries()) {
            if (id == 0 && entry.id == entryId)
                return new EntryContext(provider(), entry);
        }
        return nullptr;
    }

    QString writeEntry(int id, const QCA::KeyBundle &bundle) override
    {
        const QCA::CertificateChain chain = bundle.certificateChain();
        // A bundle with certificates is named after the primary certificate and its own name is
        // ignored; one without needs a name of its own, since write() refuses an entry with an
        // empty name.
        const QString name = chain.isEmpty() ? bundle.name() : chain.primary().commonName();
        return write(id, {{}, name, QCA::KeyStoreEntry::TypeKeyBundle, bundle, {}});
    }

    QString writeEntry(int id, const QCA::Certificate &certificate) override
    {
        return write(id, {{}, certificate.commonName(), QCA::KeyStoreEntry::TypeCertificate, {}, certificate});
    }

    bool removeEntry(int id, const QString &entryId) override
    {
        // The conditions run from left to right: a wrong store is refused before the PIN is asked
        // for, and the entry goes only after the right PIN. An unknown entry id is noticed last,
        // so it still costs a PIN question.
        if (id != 0 || !unlocked() || !Token::instance().remove(entryId))
            return false;
        emit storeUpdated(0);
        return true;
    }

private:
    // Shared end of both writeEntry() overloads. It returns the id the token assigned, or an empty
    // string when the store is not 0, the name is empty or the PIN was not given; the first two
    // are checked before anyone is asked.
    QString write(int id, const StoredEntry &entry)
    {
        if (id != 0 || entry.name.isEmpty() || !unlocked())
            return {};
        const QString entryId = Token::instance().add(entry);
        // Emitted once add() has released the mutex, so a slot may read the token's entries
        // straight away.
        emit storeUpdated(0);
        return entryId;
    }
};

class Provider : public QCA::Provider {
public:
    int qcaVersion() const override { return QCA_VERSION; }
    QString name() const override { return ProviderName; }
    QStringList features() const override
    {
        QStringList list{QStringLiteral("keystorelist"), QStringLiteral("rsa"), QStringLiteral("csr")};
        if (Token::instance().ellipticCurves())
            list.append(QStringLiteral("ec"));
        return list;
    }
    // The stored keys and certificates must go while QCA still runs, not with the process.
    void deinit() override { Token::instance().clear(); }

    Context *createContext(const QString &type) override
    {
        // Answered before qca-ossl is looked up, so the store can be listed even where that
        // plug-in is absent.
        if (type == QLatin1String("keystorelist"))
            return new StoreListContext(this);
        QCA::Provider *openssl = QCA::findProvider(QStringLiteral("qca-ossl"));
        if (!openssl || (type != QLatin1String("rsa") && type != QLatin1String("csr")))
            return nullptr;
        Context *context = openssl->createContext(type);
        if (auto rsa = qobject_cast<QCA::RSAContext *>(context)) {
            // The context is its own receiver, so the connection ends with it and the lambda
            // cannot run on a deleted key. A certificate request context fails the cast above and
            // is passed on untouched.
            QObject::connect(rsa, &QCA::PKeyBase::finished, rsa, [rsa] { storeGenerated(*rsa); });
        }
        return context;
    }

    QVariantMap defaultConfig() const override
    {
        return {{QStringLiteral("formtype"), FormType},
                {QStringLiteral("allow_load_rootca"), false},
                {QStringLiteral("pin"), QString()},
                {QStringLiteral("ec"), false}};
    }

    // Replaces both settings on each call. A key missing from the map reads as an empty PIN or as
    // false, which leaves the token open and elliptic curves off.
    void configChanged(const QVariantMap &config) override
    {
        Token::instance().setPin(config.value(QStringLiteral("pin")).toString());
        Token::instance().setEllipticCurves(config.value(QStringLiteral("ec")).toBool());
    }
};

} // namespace

class TalvorPkcs11Plugin : public QObject, public QCAPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.affinix.qca.Plugin/1.0")
    Q_INTERFACES(QCAPlugin)
public:
    QCA::Provider *createProvider() override { return new Provider; }
};

#include "Pkcs11Provider.moc"
