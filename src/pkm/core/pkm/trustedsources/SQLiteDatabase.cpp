/*
 * Keeps trusted sources, the packages bound to them and two permission flags in a SQLite file. The
 * constructor opens the file, turns on foreign keys, reads the schema version, migrates if needed
 * and then switches the journal; a failure up to the migration leaves the store unopened. Public
 * calls take the mutex once and run their SQL inside attempt, which logs an exception and replaces
 * it with an Internal error. sourceOf and sourcePackages use attempt without locking, because they
 * run while the mutex is already held.
 */
#include "trustedsources/SQLiteDatabase.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "trustedsources/ErrorCode.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <SQLiteCpp/VariadicBind.h>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Core::TrustedSources {
namespace {

// The schema version and the flags are rows of this one table, so all of them are integers. After
// both migrations it holds version 2, missing_source_allowed and web_pwa_source_allowed.
constexpr const char *kCreateConfiguration =
    "CREATE TABLE IF NOT EXISTS configuration(id TEXT PRIMARY KEY,data INTEGER NOT NULL)";
constexpr const char *kCreateSources =
    "CREATE TABLE IF NOT EXISTS sources(keyid TEXT PRIMARY KEY,subject TEXT NOT NULL)";
// The package id is the primary key, so a package has at most one source at a time.
constexpr const char *kCreatePackages =
    "CREATE TABLE IF NOT EXISTS packages(id TEXT PRIMARY KEY,source_keyid INTEGER NOT NULL,FOREIGN KEY(source_keyid) "
    "REFERENCES sources(keyid))";

// Only builds the error; the caller throws it. The code is Internal whatever failed, so the text
// is what tells failures apart.
Common::Error internalError(const char *text)
{
    return {make_error_code(ErrorCode::Internal), text};
}

// Values are bound by position, in the order given.
template <typename... Values>
SQLite::Statement prepared(SQLite::Database &database, const char *sql, const Values &...values)
{
    SQLite::Statement statement(database, sql);
    SQLite::bind(statement, values...);
    return statement;
}

// For statements that return no rows, such as INSERT, UPDATE and DELETE; exec treats a returned
// row as an error.
template <typename... Values>
void execute(SQLite::Database &database, const char *sql, const Values &...values)
{
    prepared(database, sql, values...).exec();
}

// A query that must find a row and found none is a failure of the query itself.
SQLite::Column firstColumnOfRow(SQLite::Statement &query)
{
    if (!query.executeStep())
        throw std::runtime_error("SQL query failed: " + query.getQuery());
    return query.getColumn(0);
}

// The statement is taken by value, so it lives until the integer is copied out. A COUNT(*) query
// yields one row even when nothing matches, so it gives 0 here instead of failing.
int64_t singleInteger(SQLite::Statement query)
{
    return firstColumnOfRow(query).getInt64();
}

std::string singleText(SQLite::Statement query)
{
    return firstColumnOfRow(query).getString();
}

// Unlike the single-value readers, this takes an empty result as normal and returns an empty list.
std::vector<std::string> allTexts(SQLite::Statement query)
{
    std::vector<std::string> texts;
    while (query.executeStep())
        texts.push_back(query.getColumn(0).getString());
    return texts;
}

} // namespace

SQLiteDatabase::SQLiteDatabase(const Core::IConfiguration &configuration)
    : m_configuration(configuration)
{
    try {
        m_database.emplace(m_configuration.trustedSourcesDatabasePath().string(),
                           SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it is
        // turned on at every opening and before the migrations begin theirs.
        enableForeignKeys();
        const int current = version();
        // A new file has version 0 and passes through both steps, version 1 needs the second step
        // alone, and from 2 on the schema is used as it stands.
        if (current <= 1)
            migrate(current);
        // The switch to write-ahead logging cannot be made inside a transaction, so it waits until
        // the migrations have committed.
        useWriteAheadLog();
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Error) << "Couldn't initialize trusted sources database";
        Common::Log(Common::LogLevel::Error) << error.what();
        // An empty m_database is the mark of a failed opening: checkInitialized then refuses every
        // later call.
        m_database.reset();
    }
}

// The return type is deduced from the body, so this template has to be defined above its callers.
// It takes no lock: callers either hold the mutex already or run from the constructor, before
// other threads can reach the store.
template <typename Body>
auto SQLiteDatabase::attempt(const char *failureText, Body &&body)
{
    // Checked outside the try block, so an unopened store reports its own text and not
    // failureText.
    SQLite::Database &database = checkInitialized();
    try {
        return body(database);
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Error) << error.what();
        throw internalError(failureText);
    }
}

// The worker and the bus thread share this one connection; a transaction of one must never take
// in the statements of the other.
template <typename Body>
auto SQLiteDatabase::serialized(const char *failureText, Body &&body)
{
    // std::mutex is not recursive, so a body must not call a public method of this class; it uses
    // sourceOf or sourcePackages, which do not lock.
    std::lock_guard lock(m_mutex);
    return attempt(failureText, std::forward<Body>(body));
}

// Everything the body runs is one transaction: a failure anywhere rolls all of it back.
template <typename Body>
void SQLiteDatabase::serializedWrite(const char *failureText, Body &&body)
{
    serialized(failureText, [&body](SQLite::Database &database) {
        SQLite::Transaction transaction(database);
        body(database);
        transaction.commit();
    });
}

SQLite::Database &SQLiteDatabase::checkInitialized()
{
    if (!m_database)
        throw internalError("Trusted sources database not initialized");
    return *m_database;
}

void SQLiteDatabase::enableForeignKeys()
{
    attempt("Couldn't enable foreign keys in the trusted sources database",
            [](SQLite::Database &database) { database.exec("PRAGMA foreign_keys = ON"); });
}

// A commit then costs one sync of the log instead of the rollback journal's four syncs and a
// journal file made and deleted for every write; FULL keeps every commit durable. The store works
// in either mode, so a file that cannot switch stays in the one it has.
void SQLiteDatabase::useWriteAheadLog()
{
    try {
        // FULL is set first, so it already holds if the journal switch fails. A failure here is
        // only a warning and does not close the store.
        m_database->exec("PRAGMA synchronous = FULL");
        m_database->exec("PRAGMA journal_mode = WAL");
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Warning) << "Couldn't switch the trusted sources database to write-ahead logging";
        Common::Log(Common::LogLevel::Warning) << error.what();
    }
}

int SQLiteDatabase::version()
{
    // Selecting from a missing table would be an error, so the catalogue is asked first; a file
    // without the table counts as version 0.
    const bool hasConfiguration =
        attempt("Couldn't check if the configuration table exists in the trusted sources database",
                [](SQLite::Database &database) {
                    return singleInteger(prepared(
                               database,
                               "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='configuration'")) != 0;
                });
    if (!hasConfiguration)
        return 0;
    // A configuration table without a version row is an error, not version 0, and the opening
    // fails with it.
    return attempt("Couldn't query trusted sources database version", [](SQLite::Database &database) {
        return static_cast<int>(singleInteger(prepared(database, "SELECT data FROM configuration WHERE id='version'")));
    });
}

void SQLiteDatabase::migrate(int version)
{
    // The steps run on by fall-through, so version 0 gets both. When a step is added, the limit
    // tested in the constructor has to rise with it.
    switch (version) {
    case 0:
        migrateV0ToV1();
        Common::Log(Common::LogLevel::Info) << "Successfully migrate trusted sources database from V0 to V1";
        [[fallthrough]];
    case 1:
        migrateV1ToV2();
        Common::Log(Common::LogLevel::Info) << "Successfully migrate trusted sources database from V1 to V2";
        return;
    default:
        Common::Log(Common::LogLevel::Error) << "Unexpected trusted sources database version: " << version;
    }
}

// Each step is a transaction of its own that records the version it reaches, so an interrupted
// migration leaves a file that the next opening finishes.
void SQLiteDatabase::migrateV0ToV1()
{
    attempt("Couldn't migrate the trusted sources database from V0 to V1", [](SQLite::Database &database) {
        // The tables and first rows must appear together, because version() takes the presence of
        // configuration as proof that this step was done.
        SQLite::Transaction transaction(database);
        database.exec(kCreateConfiguration);
        database.exec("INSERT INTO configuration (id, data) VALUES ('version', 1), ('required', 1)");
        database.exec(kCreateSources);
        database.exec(kCreatePackages);
        transaction.commit();
    });
}

void SQLiteDatabase::migrateV1ToV2()
{
    attempt("Couldn't migrate the trusted sources database from V1 to V2", [](SQLite::Database &database) {
        SQLite::Transaction transaction(database);
        database.exec("INSERT INTO configuration (id, data) VALUES ('web_pwa_source_allowed', 0)");
        // The old flag has the opposite sense, so its value is inverted as the row is renamed:
        // required 1 becomes missing_source_allowed 1 - 1 = 0, and 0 becomes 1. A new file starts
        // with required 1 and thus ends with both flags off.
        database.exec("UPDATE configuration SET id = 'missing_source_allowed', data = 1 - data WHERE id = 'required'");
        database.exec("UPDATE configuration SET data = 2 WHERE id = 'version'");
        transaction.commit();
    });
}

// Only a stored 1 reads as true; a missing row is an error and not false.
bool SQLiteDatabase::readFlag(const char *query, const char *failureText)
{
    return serialized(failureText,
                      [query](SQLite::Database &database) { return singleInteger(prepared(database, query)) == 1; });
}

void SQLiteDatabase::writeFlag(const char *statement, bool allowed, const char *failureText)
{
    serializedWrite(failureText, [statement, allowed](SQLite::Database &database) {
        execute(database, statement, allowed ? 1 : 0);
    });
}

bool SQLiteDatabase::missingSourceAllowed()
{
    return readFlag("SELECT data FROM configuration WHERE id = 'missing_source_allowed'",
                    "Couldn't query no source allowed status from the trusted sources database");
}

bool SQLiteDatabase::webPwaSourceAllowed()
{
    return readFlag("SELECT data FROM configuration WHERE id = 'web_pwa_source_allowed'",
                    "Couldn't query pwa source allowed status from the trusted sources database");
}

void SQLiteDatabase::setMissingSourceAllowed(bool allowed)
{
    writeFlag("UPDATE configuration SET data = ? WHERE id = 'missing_source_allowed'", allowed,
              "Couldn't update no source allowed status in the trusted sources database");
}

void SQLiteDatabase::setWebPwaSourceAllowed(bool allowed)
{
    writeFlag("UPDATE configuration SET data = ? WHERE id = 'web_pwa_source_allowed'", allowed,
              "Couldn't update pwa source allowed status in the trusted sources database");
}

void SQLiteDatabase::addSource(const Source &source)
{
    serializedWrite("Couldn't insert source into the trusted sources database", [&source](SQLite::Database &database) {
        // A key id that is already stored keeps its old subject, and no error is raised. The bound
        // packages of the argument are not written; bindPackage does that.
        execute(database, "INSERT OR IGNORE INTO sources (keyid,subject) VALUES (?,?)", source.keyId, source.subject);
    });
}

void SQLiteDatabase::removeSource(const std::string &keyId)
{
    serializedWrite("Couldn't remove source from trusted sources database by key id",
                    [&keyId](SQLite::Database &database) {
                        // Bindings go first: with foreign keys on, deleting a source that packages
                        // still refer to would fail. An unknown key id deletes nothing and is no
                        // error.
                        execute(database, "DELETE FROM packages WHERE source_keyid = ?", keyId);
                        execute(database, "DELETE FROM sources WHERE keyid = ?", keyId);
                    });
}

bool SQLiteDatabase::hasSource(const std::string &keyId)
{
    return serialized(
        "Couldn't check source exists in the trusted sources database", [&keyId](SQLite::Database &database) {
            return singleInteger(prepared(database, "SELECT COUNT(*) FROM sources WHERE keyid = ?", keyId)) == 1;
        });
}

Source SQLiteDatabase::source(const std::string &keyId)
{
    std::lock_guard lock(m_mutex);
    return sourceOf(keyId);
}

// Needs the mutex held by the caller. The subject is read first, so an unknown key id fails there
// and does not come back as a source without packages.
Source SQLiteDatabase::sourceOf(const std::string &keyId)
{
    return attempt(
        "Couldn't query source from trusted sources database by key id", [this, &keyId](SQLite::Database &database) {
            std::string subject = singleText(prepared(database, "SELECT subject FROM sources WHERE keyid = ?", keyId));
            return Source{keyId, std::move(subject), sourcePackages(keyId)};
        });
}

Source SQLiteDatabase::packageSource(const std::string &packageId)
{
    return serialized("Couldn't query source from trusted sources database by package id",
                      [this, &packageId](SQLite::Database &database) {
                          // Both lookups run under one lock, so no other call on this store can
                          // change the binding between them. A package that is not bound has no
                          // row, which makes this an error.
                          return sourceOf(singleText(
                              prepared(database, "SELECT source_keyid FROM packages WHERE id = ?", packageId)));
                      });
}

void SQLiteDatabase::bindPackage(const std::string &packageId, const std::string &keyId)
{
    serializedWrite("Couldn't insert package into the trusted sources database",
                    [&packageId, &keyId](SQLite::Database &database) {
                        // A plain INSERT: a package that is already bound breaks the primary key,
                        // an unknown key id breaks the foreign key, and both surface as errors.
                        // Moving a package to another source therefore takes an unbindPackage
                        // first.
                        execute(database, "INSERT INTO packages (id,source_keyid) VALUES (?,?)", packageId, keyId);
                    });
}

void SQLiteDatabase::unbindPackage(const std::string &packageId)
{
    serializedWrite("Couldn't remove package from the trusted sources database",
                    [&packageId](SQLite::Database &database) {
                        execute(database, "DELETE FROM packages WHERE id = ?", packageId);
                    });
}

bool SQLiteDatabase::isPackageBound(const std::string &packageId)
{
    return serialized(
        "Couldn't check package exists in the trusted sources database", [&packageId](SQLite::Database &database) {
            return singleInteger(prepared(database, "SELECT COUNT(*) FROM packages WHERE id = ?", packageId)) == 1;
        });
}

std::vector<Source> SQLiteDatabase::sources()
{
    return serialized(
        "Couldn't query source list from the trusted sources database", [this](SQLite::Database &database) {
            std::vector<Source> result;
            // The key ids are read in full before the per-source queries start. Each source costs
            // two more queries, so three sources take 1 + 3 * 2 = 7, all under one lock.
            for (const auto &keyId : allTexts(prepared(database, "SELECT keyid FROM sources ORDER BY subject DESC")))
                result.push_back(sourceOf(keyId));
            return result;
        });
}

// Needs the mutex held by the caller. An unknown key id gives an empty list, not an error, and the
// query sets no order.
std::vector<std::string> SQLiteDatabase::sourcePackages(const std::string &keyId)
{
    return attempt("Couldn't query source packages from the trusted sources database",
                   [&keyId](SQLite::Database &database) {
                       return allTexts(prepared(database, "SELECT id FROM packages WHERE source_keyid = ?", keyId));
                   });
}

} // namespace Core::TrustedSources
