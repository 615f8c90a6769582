#include "trustedsources/SQLiteDatabase.h"

#include "common/Error.h"
#include "common/Log.h"
#include "trustedsources/ErrorCode.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Core::TrustedSources {
namespace {

// Common's log level Error hides the exception class of the same name; the elaborated name reaches it.
using PkmError = class Common::Error;

constexpr const char *kCreateConfiguration =
    "CREATE TABLE IF NOT EXISTS configuration(id TEXT PRIMARY KEY,data INTEGER NOT NULL)";
constexpr const char *kCreateSources =
    "CREATE TABLE IF NOT EXISTS sources(keyid TEXT PRIMARY KEY,subject TEXT NOT NULL)";
constexpr const char *kCreatePackages =
    "CREATE TABLE IF NOT EXISTS packages(id TEXT PRIMARY KEY,source_keyid INTEGER NOT NULL,FOREIGN KEY(source_keyid) "
    "REFERENCES sources(keyid))";

PkmError internalError(const char *text)
{
    return {make_error_code(ErrorCode::Internal), text};
}

// A query that must find a row and found none is a failure of the query itself.
void stepToRow(SQLite::Statement &query)
{
    if (!query.executeStep())
        throw std::runtime_error("SQL query failed: " + query.getQuery());
}

int64_t singleInteger(SQLite::Statement &query)
{
    stepToRow(query);
    return query.getColumn(0).getInt64();
}

std::string singleText(SQLite::Statement &query)
{
    stepToRow(query);
    return query.getColumn(0).getString();
}

} // namespace

SQLiteDatabase::SQLiteDatabase(const Core::IConfiguration &configuration)
    : m_configuration(configuration)
{
    try {
        m_database.emplace(m_configuration.trustedSourcesDatabasePath().string(),
                           SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
        enableForeignKeys();
        const int current = version();
        if (current <= 1)
            migrate(current);
    } catch (const std::exception &error) {
        Common::Log(Common::Error) << "Couldn't initialize trusted sources database";
        Common::Log(Common::Error) << error.what();
        m_database.reset();
    }
}

template <typename Body>
auto SQLiteDatabase::attempt(const char *failureText, Body &&body)
{
    SQLite::Database &database = checkInitialized();
    try {
        return body(database);
    } catch (const std::exception &error) {
        Common::Log(Common::Error) << error.what();
        throw internalError(failureText);
    }
}

// The worker and the bus thread share this one connection; a transaction of one must never take
// in the statements of the other.
template <typename Body>
auto SQLiteDatabase::serialized(const char *failureText, Body &&body)
{
    std::lock_guard lock(m_mutex);
    return attempt(failureText, std::forward<Body>(body));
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

int SQLiteDatabase::version()
{
    const bool hasConfiguration =
        attempt("Couldn't check if the configuration table exists in the trusted sources database",
                [](SQLite::Database &database) {
                    SQLite::Statement query(
                        database, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='configuration'");
                    return singleInteger(query) != 0;
                });
    if (!hasConfiguration)
        return 0;
    return attempt("Couldn't query trusted sources database version", [](SQLite::Database &database) {
        SQLite::Statement query(database, "SELECT data FROM configuration WHERE id='version'");
        stepToRow(query);
        return query.getColumn(0).getInt();
    });
}

void SQLiteDatabase::migrate(int version)
{
    switch (version) {
    case 0:
        migrateV0ToV1();
        Common::Log(Common::Info) << "Successfully migrate trusted sources database from V0 to V1";
        [[fallthrough]];
    case 1:
        migrateV1ToV2();
        Common::Log(Common::Info) << "Successfully migrate trusted sources database from V1 to V2";
        return;
    default:
        Common::Log(Common::Error) << "Unexpected trusted sources database version: " << version;
    }
}

void SQLiteDatabase::migrateV0ToV1()
{
    attempt("Couldn't migrate the trusted sources database from V0 to V1", [](SQLite::Database &database) {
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
        database.exec("UPDATE configuration SET id = 'missing_source_allowed', data = 1 - data WHERE id = 'required'");
        database.exec("UPDATE configuration SET data = 2 WHERE id = 'version'");
        transaction.commit();
    });
}

bool SQLiteDatabase::readFlag(const char *query, const char *failureText)
{
    return serialized(failureText, [query](SQLite::Database &database) {
        SQLite::Statement statement(database, query);
        return singleInteger(statement) == 1;
    });
}

void SQLiteDatabase::writeFlag(const char *statement, bool allowed, const char *failureText)
{
    serialized(failureText, [statement, allowed](SQLite::Database &database) {
        SQLite::Transaction transaction(database);
        SQLite::Statement update(database, statement);
        update.bind(1, allowed ? 1 : 0);
        update.exec();
        transaction.commit();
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
    serialized("Couldn't insert source into the trusted sources database", [&source](SQLite::Database &database) {
        SQLite::Transaction transaction(database);
        SQLite::Statement insert(database, "INSERT OR IGNORE INTO sources (keyid,subject) VALUES (?,?)");
        insert.bind(1, source.keyId);
        insert.bind(2, source.subject);
        insert.exec();
        transaction.commit();
    });
}

void SQLiteDatabase::removeSource(const std::string &keyId)
{
    serialized("Couldn't remove source from trusted sources database by key id", [&keyId](SQLite::Database &database) {
        SQLite::Transaction transaction(database);
        SQLite::Statement unbind(database, "DELETE FROM packages WHERE source_keyid = ?");
        unbind.bind(1, keyId);
        unbind.exec();
        SQLite::Statement remove(database, "DELETE FROM sources WHERE keyid = ?");
        remove.bind(1, keyId);
        remove.exec();
        transaction.commit();
    });
}

bool SQLiteDatabase::hasSource(const std::string &keyId)
{
    return serialized("Couldn't check source exists in the trusted sources database",
                      [&keyId](SQLite::Database &database) {
                          SQLite::Statement query(database, "SELECT COUNT(*) FROM sources WHERE keyid = ?");
                          query.bind(1, keyId);
                          return singleInteger(query) == 1;
                      });
}

Source SQLiteDatabase::source(const std::string &keyId)
{
    std::lock_guard lock(m_mutex);
    return sourceOf(keyId);
}

Source SQLiteDatabase::sourceOf(const std::string &keyId)
{
    return attempt("Couldn't query source from trusted sources database by key id",
                   [this, &keyId](SQLite::Database &database) {
                       SQLite::Statement query(database, "SELECT subject FROM sources WHERE keyid = ?");
                       query.bind(1, keyId);
                       return Source{keyId, singleText(query), sourcePackages(keyId)};
                   });
}

Source SQLiteDatabase::packageSource(const std::string &packageId)
{
    return serialized("Couldn't query source from trusted sources database by package id",
                      [this, &packageId](SQLite::Database &database) {
                          SQLite::Statement query(database, "SELECT source_keyid FROM packages WHERE id = ?");
                          query.bind(1, packageId);
                          return sourceOf(singleText(query));
                      });
}

void SQLiteDatabase::bindPackage(const std::string &packageId, const std::string &keyId)
{
    serialized("Couldn't insert package into the trusted sources database",
               [&packageId, &keyId](SQLite::Database &database) {
                   SQLite::Transaction transaction(database);
                   SQLite::Statement insert(database, "INSERT INTO packages (id,source_keyid) VALUES (?,?)");
                   insert.bind(1, packageId);
                   insert.bind(2, keyId);
                   insert.exec();
                   transaction.commit();
               });
}

void SQLiteDatabase::unbindPackage(const std::string &packageId)
{
    serialized("Couldn't remove package from the trusted sources database", [&packageId](SQLite::Database &database) {
        SQLite::Transaction transaction(database);
        SQLite::Statement remove(database, "DELETE FROM packages WHERE id = ?");
        remove.bind(1, packageId);
        remove.exec();
        transaction.commit();
    });
}

bool SQLiteDatabase::isPackageBound(const std::string &packageId)
{
    return serialized("Couldn't check package exists in the trusted sources database",
                      [&packageId](SQLite::Database &database) {
                          SQLite::Statement query(database, "SELECT COUNT(*) FROM packages WHERE id = ?");
                          query.bind(1, packageId);
                          return singleInteger(query) == 1;
                      });
}

std::vector<Source> SQLiteDatabase::sources()
{
    return serialized("Couldn't query source list from the trusted sources database",
                      [this](SQLite::Database &database) {
                          SQLite::Statement query(database, "SELECT keyid FROM sources ORDER BY subject DESC");
                          std::vector<Source> result;
                          while (query.executeStep())
                              result.push_back(sourceOf(query.getColumn(0).getString()));
                          return result;
                      });
}

std::vector<std::string> SQLiteDatabase::sourcePackages(const std::string &keyId)
{
    return attempt("Couldn't query source packages from the trusted sources database",
                   [&keyId](SQLite::Database &database) {
                       SQLite::Statement query(database, "SELECT id FROM packages WHERE source_keyid = ?");
                       query.bind(1, keyId);
                       std::vector<std::string> packages;
                       while (query.executeStep())
                           packages.push_back(query.getColumn(0).getString());
                       return packages;
                   });
}

} // namespace Core::TrustedSources
