/*
 * Records in SQLite the developer and source certificates of each package, and decides whether a
 * new package may be installed under an id. A caller asks checkPackage first, which only reads,
 * and then calls insertPackage, which replaces the package's rows in one transaction. Neither
 * checks the CMS signatures or the CA chain; that is the work of Cms::verify and has to come
 * before. SQLite failures surface as Error through guarded, except in insertPackage and
 * removePackage, which return false.
 */
#include "PackageSignatures/Database.h"

#include "PackageSignatures/Error.h"
#include "PackageSignatures/Paths.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <filesystem>

namespace PackageSignatures {

namespace {

// Run at each open, so every statement must do nothing when its table exists. The keys allow one
// certificate per package and group, and position keeps the rotation order. No foreign keys link
// the tables, so Store::erase has to name each one that holds package rows.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS packages (
    package_id TEXT PRIMARY KEY NOT NULL);
CREATE TABLE IF NOT EXISTS package_certificates (
    package_id TEXT NOT NULL,
    cert_group INTEGER NOT NULL,
    certificate BLOB NOT NULL,
    key_id TEXT NOT NULL,
    PRIMARY KEY (package_id, cert_group));
CREATE TABLE IF NOT EXISTS previous_keys (
    package_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    key_id TEXT NOT NULL,
    PRIMARY KEY (package_id, position));
CREATE TABLE IF NOT EXISTS blacklisted_keys (
    key_id TEXT PRIMARY KEY NOT NULL);
)sql";

// The daemon and the migration launcher may open the database at the same time.
constexpr int busyTimeoutMs = 5000;

} // namespace

// Owns the connection. Its methods let SQLite::Exception through, and those that run several
// statements open no transaction, so the caller supplies both the error handling and the
// transaction.
struct Database::Store {
    explicit Store(const std::string &path)
        : db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs)
    {
        // A commit syncs the log once instead of the rollback journal's four syncs and a journal
        // file made and deleted; FULL keeps every commit durable.
        db.exec("PRAGMA synchronous = FULL");
        // WAL lets readers go on while another process writes. Two writers still take turns, the
        // second waiting up to busyTimeoutMs, 5 seconds, before it fails.
        db.exec("PRAGMA journal_mode = WAL");
        db.exec(schema);
    }

    bool exists(const std::string &packageId)
    {
        SQLite::Statement query(db, "SELECT 1 FROM packages WHERE package_id = ?");
        query.bind(1, packageId);
        return query.executeStep();
    }

    void erase(const std::string &packageId)
    {
        // A table name can't be a bound parameter, so it is pasted in from this fixed list.
        // blacklisted_keys is left out, since a blacklisted key must stay so after its packages
        // are gone. Deleting an unknown package removes no rows and is no error.
        for (const char *table : {"packages", "package_certificates", "previous_keys"}) {
            SQLite::Statement statement(db, std::string("DELETE FROM ") + table + " WHERE package_id = ?");
            statement.bind(1, packageId);
            statement.exec();
        }
    }

    // A second certificate for the same package and group breaks the primary key and throws, so
    // the old rows must be erased first.
    void insertCertificate(const std::string &packageId, Group group, const Certificate &certificate)
    {
        const Bytes der = certificate.toDer();
        SQLite::Statement statement(
            db, "INSERT INTO package_certificates (package_id, cert_group, certificate, key_id) VALUES (?, ?, ?, ?)");
        statement.bind(1, packageId);
        statement.bind(2, static_cast<int>(group));
        statement.bind(3, der.data(), static_cast<int>(der.size()));
        statement.bind(4, certificate.keyId());
        statement.exec();
    }

    void insertPreviousKeys(const std::string &packageId, const std::vector<std::string> &keyIds)
    {
        // Position 0 is the oldest key: a chain A, B is stored as (0, A), (1, B), and previousKeys
        // reads it back in that order.
        for (std::size_t i = 0; i < keyIds.size(); ++i) {
            SQLite::Statement statement(db,
                                        "INSERT INTO previous_keys (package_id, position, key_id) VALUES (?, ?, ?)");
            statement.bind(1, packageId);
            statement.bind(2, static_cast<std::int64_t>(i));
            statement.bind(3, keyIds[i]);
            statement.exec();
        }
    }

    std::vector<std::string> previousKeys(const std::string &packageId)
    {
        SQLite::Statement query(db, "SELECT key_id FROM previous_keys WHERE package_id = ? ORDER BY position");
        query.bind(1, packageId);
        std::vector<std::string> keyIds;
        while (query.executeStep())
            keyIds.push_back(query.getColumn(0).getString());
        return keyIds;
    }

    bool blacklisted(const std::string &keyId)
    {
        SQLite::Statement query(db, "SELECT 1 FROM blacklisted_keys WHERE key_id = ?");
        query.bind(1, keyId);
        return query.executeStep();
    }

    SQLite::Database db;
};

namespace {

/// Runs a database action, turning the storage's failures into the library's exception.
template <typename Action>
auto guarded(const std::string &what, Action action)
{
    // what has to fit the sentence below: "check foo" gives "Couldn't check foo in the
    // package-signature database: ...". Only SQLite::Exception is caught, so an Error from a
    // nested guarded call, as in checkPackage, passes through without being wrapped twice.
    try {
        return action();
    } catch (const SQLite::Exception &error) {
        throw Error("Couldn't " + what + " in the package-signature database: " + error.what());
    }
}

bool contains(const std::vector<std::string> &keyIds, const std::string &keyId)
{
    return std::find(keyIds.begin(), keyIds.end(), keyId) != keyIds.end();
}

/// Earlier keys whose endorsement of the developer certificate holds; an unproven chain names none.
std::vector<std::string> provenPreviousKeys(const Cms &developer)
{
    // The certificate is dereferenced, so callers make sure that it isn't null. The chain counts
    // as a whole: one bad link discards the other keys too.
    const RotationChain &chain = developer.rotationChain();
    return chain.verify(*developer.certificate()) ? chain.previousKeyids() : std::vector<std::string>{};
}

} // namespace

std::string Database::defaultPath()
{
    // The appended part must stay relative, since an absolute right-hand path would replace the
    // root. With the root "/" the result is "/var/lib/pkgseal/packages.sqlite3".
    return (std::filesystem::path(rootPath()) / "var/lib/pkgseal/packages.sqlite3").string();
}

Database::Database(std::string_view path)
{
    const std::string location(path);
    // A missing file is created, but a missing directory isn't and ends in Error.
    m_store = guarded("open " + location, [&] { return std::make_unique<Store>(location); });
}

// The moves and the destructor are defined here because they need the complete Store. A moved-from
// Database has no store and may only be assigned to or destroyed.
Database::Database(Database &&other) noexcept = default;
Database &Database::operator=(Database &&other) noexcept = default;
Database::~Database() = default;

// The order of the tests decides the answer. Say the record holds key B with previous key A. A
// package signed with A is KeySuperseded and one signed with B is Accepted. One signed with C is
// Accepted if its proven chain names B, but is a DeveloperMismatch if the chain names only A.
int Database::checkPackage(std::string_view packageId, const std::vector<Cms> &cmses, bool systemDeveloper) const
{
    const auto developer = developerCmsFromVector(cmses);
    if (!developer || !developer->certificate())
        return NoDeveloperSignature;
    const Certificate &certificate = *developer->certificate();
    const std::string id(packageId);
    return guarded("check " + id, [&] {
        // Tested before the record is looked up, so a blacklisted key is refused for a first
        // install as well.
        if (m_store->blacklisted(certificate.keyId()))
            return KeyBlacklisted;
        const auto recorded = packageCertificateWithGroup(id, Group::Developer);
        if (!recorded)
            return Accepted;
        // Comes before the system-developer exception, so that exception can't bring back a key
        // the package has rotated away from.
        if (contains(m_store->previousKeys(id), certificate.keyId()))
            return KeySuperseded;
        // Compares key ids and not whole certificates, so a certificate renewed for the same key
        // is accepted without a rotation chain.
        if (recorded->keyId() == certificate.keyId())
            return Accepted;
        // The platform replaces its own keys without rotation chains.
        if (systemDeveloper && certificate.isSystemDeveloperCertificate() && recorded->isSystemDeveloperCertificate())
            return Accepted;
        // The recorded key may stand anywhere in the chain, so a device that skipped some versions
        // can still follow several rotations at once.
        return contains(provenPreviousKeys(*developer), recorded->keyId()) ? Accepted : DeveloperMismatch;
    });
}

bool Database::insertPackage(std::string_view packageId, const std::vector<Cms> &cmses)
{
    const auto developer = developerCmsFromVector(cmses);
    if (!developer || !developer->certificate())
        return false;
    const auto source = clientCmsFromVector(cmses);
    const std::string id(packageId);
    try {
        // Rolls back in its destructor unless committed, so a failure half-way leaves the
        // package's earlier rows in place.
        SQLite::Transaction transaction(m_store->db);
        // Besides making room for the plain INSERTs, this drops a source certificate that the new
        // version no longer has.
        m_store->erase(id);
        SQLite::Statement insert(m_store->db, "INSERT INTO packages (package_id) VALUES (?)");
        insert.bind(1, id);
        insert.exec();
        m_store->insertCertificate(id, Group::Developer, *developer->certificate());
        if (source && source->certificate())
            m_store->insertCertificate(id, Group::Source, *source->certificate());
        // Replaces the list instead of extending it: the keys that checkPackage refuses as
        // superseded are those proven by the version inserted last.
        m_store->insertPreviousKeys(id, provenPreviousKeys(*developer));
        transaction.commit();
        return true;
    } catch (const SQLite::Exception &) {
        return false;
    }
}

bool Database::packageExists(std::string_view packageId) const
{
    const std::string id(packageId);
    return guarded("look up " + id, [&] { return m_store->exists(id); });
}

std::optional<Certificate> Database::packageCertificateWithGroup(std::string_view packageId, Group group) const
{
    const std::string id(packageId);
    return guarded("look up the certificate of " + id, [&]() -> std::optional<Certificate> {
        SQLite::Statement query(m_store->db,
                                "SELECT certificate FROM package_certificates WHERE package_id = ? AND cert_group = ?");
        query.bind(1, id);
        query.bind(2, static_cast<int>(group));
        if (!query.executeStep())
            return std::nullopt;
        // The blob belongs to the statement, so the certificate has to be built before query goes
        // out of scope.
        const SQLite::Column column = query.getColumn(0);
        return Certificate::fromDer(static_cast<const std::uint8_t *>(column.getBlob()),
                                    static_cast<std::size_t>(column.getBytes()));
    });
}

// Matches the full DER, so two certificates for one key are counted apart. A package using the
// same certificate for both groups counts once, thanks to DISTINCT.
std::size_t Database::certificateReferences(const Certificate &certificate) const
{
    const Bytes der = certificate.toDer();
    return guarded("count the users of a certificate", [&] {
        SQLite::Statement query(m_store->db,
                                "SELECT COUNT(DISTINCT package_id) FROM package_certificates WHERE certificate = ?");
        query.bind(1, der.data(), static_cast<int>(der.size()));
        // COUNT yields one row even when nothing matches, so the result of the step needs no test.
        query.executeStep();
        return static_cast<std::size_t>(query.getColumn(0).getInt64());
    });
}

// False means either an unknown package or a storage failure. The early return drops the
// transaction uncommitted, with nothing changed.
bool Database::removePackage(std::string_view packageId)
{
    const std::string id(packageId);
    try {
        SQLite::Transaction transaction(m_store->db);
        if (!m_store->exists(id))
            return false;
        m_store->erase(id);
        transaction.commit();
        return true;
    } catch (const SQLite::Exception &) {
        return false;
    }
}

std::vector<std::string> Database::packages() const
{
    return guarded("list packages", [&] {
        SQLite::Statement query(m_store->db, "SELECT package_id FROM packages ORDER BY package_id");
        std::vector<std::string> ids;
        while (query.executeStep())
            ids.push_back(query.getColumn(0).getString());
        return ids;
    });
}

// Ids are compared as exact text, so keyId must be spelled as Certificate::keyId gives it.
// Repeating a key changes nothing, and packages already recorded with it stay recorded;
// checkPackage refuses the key from then on.
void Database::blacklistKey(std::string_view keyId)
{
    const std::string id(keyId);
    guarded("blacklist " + id, [&] {
        SQLite::Statement statement(m_store->db, "INSERT OR IGNORE INTO blacklisted_keys (key_id) VALUES (?)");
        statement.bind(1, id);
        statement.exec();
    });
}

} // namespace PackageSignatures
