#pragma once

#include "configuration/IConfiguration.h"
#include "trustedsources/IDatabase.h"

#include <SQLiteCpp/Database.h>
#include <mutex>
#include <optional>

namespace Core::TrustedSources {

/// The trusted-sources store in one SQLite file, brought to the current schema when it is opened.
/// A store that failed to open stays unopened and refuses every operation. Operations are
/// serialised, so one store may be shared by several threads.
class SQLiteDatabase final : public IDatabase {
public:
    /// Opens (creating when missing) the file named by the configuration; never throws.
    explicit SQLiteDatabase(const Core::IConfiguration &configuration);
    SQLiteDatabase(const SQLiteDatabase &) = delete;
    SQLiteDatabase &operator=(const SQLiteDatabase &) = delete;
    ~SQLiteDatabase() override = default;

    bool missingSourceAllowed() override;
    bool webPwaSourceAllowed() override;
    void setMissingSourceAllowed(bool allowed) override;
    void setWebPwaSourceAllowed(bool allowed) override;
    void addSource(const Source &source) override;
    void removeSource(const std::string &keyId) override;
    bool hasSource(const std::string &keyId) override;
    Source source(const std::string &keyId) override;
    Source packageSource(const std::string &packageId) override;
    void bindPackage(const std::string &packageId, const std::string &keyId) override;
    void unbindPackage(const std::string &packageId) override;
    bool isPackageBound(const std::string &packageId) override;
    std::vector<Source> sources() override;

private:
    template <typename Body>
    auto attempt(const char *failureText, Body &&body);
    template <typename Body>
    auto serialized(const char *failureText, Body &&body);
    template <typename Body>
    void serializedWrite(const char *failureText, Body &&body);

    SQLite::Database &checkInitialized();
    void enableForeignKeys();
    void useWriteAheadLog();
    int version();
    void migrate(int version);
    void migrateV0ToV1();
    void migrateV1ToV2();
    bool readFlag(const char *query, const char *failureText);
    void writeFlag(const char *statement, bool allowed, const char *failureText);
    Source sourceOf(const std::string &keyId);
    std::vector<std::string> sourcePackages(const std::string &keyId);

    const Core::IConfiguration &m_configuration;
    std::optional<SQLite::Database> m_database;
    std::mutex m_mutex;
};

} // namespace Core::TrustedSources
