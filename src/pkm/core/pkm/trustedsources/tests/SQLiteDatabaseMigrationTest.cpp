/*
 * Opens SQLiteDatabase on files in different states, from absent or older to damaged, and checks
 * what it logs, what it leaves in the file and whether it can be used afterwards. The sqlite3
 * program prepares and inspects the file, so the checks don't depend on the store's own reading.
 * Construction runs inside capturedLog, and the std::optional lets the store outlive that call. A
 * failed opening doesn't throw: the object exists, and its operations raise the error that
 * expectEveryOperationRefused looks for.
 */
#include "foundation/Error.h"
#include "trustedsources/ErrorCode.h"
#include "trustedsources/SQLiteDatabase.h"
#include "trustedsources/tests/StoreFile.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using Core::TrustedSources::Source;
using Core::TrustedSources::SQLiteDatabase;
using TrustedSourcesTests::capturedLog;
using TrustedSourcesTests::CreateTables;
using TrustedSourcesTests::StoreFile;

namespace {

// C3D4 has no package, so the listings must also return a source whose package list is empty.
const std::string kContent = "INSERT INTO sources VALUES ('A1B2', 'CN=Vendor'), ('C3D4', 'CN=Other');"
                             "INSERT INTO packages VALUES ('com.vendor.app', 'A1B2'), ('com.vendor.tool', 'A1B2');";
// SQLite keeps the text of a CREATE TABLE statement but drops IF NOT EXISTS, so this is compared
// character by character, spacing included. The tables stand in name order, as schemaOf sorts
// them.
const std::string kSchema =
    "CREATE TABLE configuration(id TEXT PRIMARY KEY,data INTEGER NOT NULL)\n"
    "CREATE TABLE packages(id TEXT PRIMARY KEY,source_keyid INTEGER NOT NULL,FOREIGN KEY(source_keyid) REFERENCES "
    "sources(keyid))\n"
    "CREATE TABLE sources(keyid TEXT PRIMARY KEY,subject TEXT NOT NULL)\n";

const std::string kV0ToV1 = "[I] Successfully migrate trusted sources database from V0 to V1\n";
const std::string kV1ToV2 = "[I] Successfully migrate trusted sources database from V1 to V2\n";
const std::string kNotInitialized = "Trusted sources database not initialized";

std::string schemaOf(const StoreFile &file)
{
    // Asking for tables alone leaves out the indexes that SQLite makes by itself for the TEXT
    // primary keys.
    return file.sql("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name");
}

std::vector<Source> vendorSources()
{
    // What kContent should read back as: subjects in descending order, so CN=Vendor comes before
    // CN=Other.
    return {{"A1B2", "CN=Vendor", {"com.vendor.app", "com.vendor.tool"}}, {"C3D4", "CN=Other", {}}};
}

// Each operation of the store, run for its failure only.
const std::vector<std::pair<const char *, std::function<void(SQLiteDatabase &)>>> &everyOperation()
{
    // Built on the first call and kept, so the returned reference stays valid. A new operation of
    // the store has to be added here to be covered by the refusal checks.
    static const std::vector<std::pair<const char *, std::function<void(SQLiteDatabase &)>>> operations{
        {"missingSourceAllowed", [](SQLiteDatabase &db) { db.missingSourceAllowed(); }},
        {"webPwaSourceAllowed", [](SQLiteDatabase &db) { db.webPwaSourceAllowed(); }},
        {"setMissingSourceAllowed", [](SQLiteDatabase &db) { db.setMissingSourceAllowed(true); }},
        {"setWebPwaSourceAllowed", [](SQLiteDatabase &db) { db.setWebPwaSourceAllowed(true); }},
        {"addSource",
         [](SQLiteDatabase &db) {
             db.addSource({"A1B2", "CN=Vendor", {}});
         }},
        {"removeSource", [](SQLiteDatabase &db) { db.removeSource("A1B2"); }},
        {"hasSource", [](SQLiteDatabase &db) { db.hasSource("A1B2"); }},
        {"source", [](SQLiteDatabase &db) { db.source("A1B2"); }},
        {"packageSource", [](SQLiteDatabase &db) { db.packageSource("com.vendor.app"); }},
        {"bindPackage", [](SQLiteDatabase &db) { db.bindPackage("com.vendor.new", "A1B2"); }},
        {"unbindPackage", [](SQLiteDatabase &db) { db.unbindPackage("com.vendor.app"); }},
        {"isPackageBound", [](SQLiteDatabase &db) { db.isPackageBound("com.vendor.app"); }},
        {"sources", [](SQLiteDatabase &db) { db.sources(); }},
    };
    return operations;
}

void expectEveryOperationRefused(SQLiteDatabase &store)
{
    for (const auto &[name, operation] : everyOperation()) {
        SCOPED_TRACE(name);
        const std::string log = capturedLog([&] {
            try {
                operation(store);
                ADD_FAILURE() << "no error raised";
            } catch (const Common::Error &error) {
                EXPECT_EQ(error.code(), Core::TrustedSources::ErrorCode::Internal);
                EXPECT_EQ(error.what(), kNotInitialized);
            }
        });
        // A refusal is reported through the exception alone; a log line here would mean that the
        // operation had got as far as a failing query.
        EXPECT_EQ(log, "");
    }
}

} // namespace

TEST(SQLiteDatabaseMigration, NewOrEmptyFileEndsAtVersionTwoWithBothFlagsOff)
{
    struct Case {
        const char *name;
        bool createEmptyFile;
    } cases[] = {{"no file", false}, {"empty file", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile file;
        // The statement stores nothing, so sqlite3 leaves a file without tables, which must be
        // treated like no file at all.
        if (c.createEmptyFile)
            file.sql("SELECT 1");
        std::optional<SQLiteDatabase> store;
        // A new file goes through both migration steps in turn instead of being created at version
        // 2, so a change to either step also affects new installations.
        EXPECT_EQ(capturedLog([&] { store.emplace(file.configuration()); }), kV0ToV1 + kV1ToV2);
        EXPECT_EQ(file.configurationRows(), "missing_source_allowed|0\nversion|2\nweb_pwa_source_allowed|0\n");
        EXPECT_EQ(schemaOf(file), kSchema);
        EXPECT_FALSE(store->missingSourceAllowed());
        EXPECT_FALSE(store->webPwaSourceAllowed());
        EXPECT_TRUE(store->sources().empty());
    }
}

TEST(SQLiteDatabaseMigration, VersionOneFileKeepsItsSourcesAndInvertsRequired)
{
    struct Case {
        // The old flag has the opposite sense: required 1 becomes missing_source_allowed 0, and
        // required 0 becomes 1. The 'required' row is gone afterwards, and the web flag is added
        // as 0.
        int required;
        const char *rows;
        bool missingSourceAllowed;
    } cases[] = {
        {1, "missing_source_allowed|0\nversion|2\nweb_pwa_source_allowed|0\n", false},
        {0, "missing_source_allowed|1\nversion|2\nweb_pwa_source_allowed|0\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.required);
        StoreFile file;
        file.sql(CreateTables + "INSERT INTO configuration (id, data) VALUES ('version', 1), ('required', " +
                 std::to_string(c.required) + ");" + kContent);
        std::optional<SQLiteDatabase> store;
        // Only the second step may be logged; the first one must not run on a file that is already
        // at version 1.
        EXPECT_EQ(capturedLog([&] { store.emplace(file.configuration()); }), kV1ToV2);
        EXPECT_EQ(file.configurationRows(), c.rows);
        EXPECT_EQ(schemaOf(file), kSchema);
        EXPECT_EQ(store->missingSourceAllowed(), c.missingSourceAllowed);
        EXPECT_FALSE(store->webPwaSourceAllowed());
        EXPECT_EQ(store->sources(), vendorSources());
    }
}

TEST(SQLiteDatabaseMigration, CurrentFileIsOpenedSilentlyAndUnchanged)
{
    StoreFile file;
    // Both flags are set to 1, unlike the 0 that migration gives a new file, so resetting them by
    // mistake would show.
    file.sql(CreateTables +
             "INSERT INTO configuration VALUES ('version', 2), ('missing_source_allowed', 1), "
             "('web_pwa_source_allowed', 1);" +
             kContent);
    const std::string before = file.sql(".dump");
    std::optional<SQLiteDatabase> store;
    EXPECT_EQ(capturedLog([&] { store.emplace(file.configuration()); }), "");
    EXPECT_EQ(file.sql(".dump"), before);
    EXPECT_TRUE(store->missingSourceAllowed());
    EXPECT_TRUE(store->webPwaSourceAllowed());
    EXPECT_EQ(store->sources(), vendorSources());
}

TEST(SQLiteDatabaseMigration, NegativeVersionIsLoggedAndTheFileStaysUsable)
{
    StoreFile file;
    file.sql(CreateTables + "INSERT INTO configuration VALUES ('version', -1), ('missing_source_allowed', 1);");
    std::optional<SQLiteDatabase> store;
    // A negative version starts no migration and is not fatal. No row is added either:
    // web_pwa_source_allowed is still absent below, while the flag that is stored reads as 1.
    EXPECT_EQ(capturedLog([&] { store.emplace(file.configuration()); }),
              "[E] Unexpected trusted sources database version: -1\n");
    EXPECT_EQ(file.configurationRows(), "missing_source_allowed|1\nversion|-1\n");
    EXPECT_TRUE(store->missingSourceAllowed());
    store->addSource({"A1B2", "CN=Vendor", {}});
    EXPECT_TRUE(store->hasSource("A1B2"));
}

TEST(SQLiteDatabaseMigration, FileWithoutVersionRowIsLeftAloneAndRefusesEveryOperation)
{
    StoreFile file;
    file.sql(CreateTables +
             "INSERT INTO configuration VALUES ('missing_source_allowed', 1), ('web_pwa_source_allowed', 1);" +
             kContent);
    const std::string before = file.sql(".dump");
    std::optional<SQLiteDatabase> store;
    // Unlike the version -1 above, a version that can't be read stops the opening, although the
    // tables and both flags are present.
    EXPECT_EQ(capturedLog([&] { store.emplace(file.configuration()); }),
              "[E] SQL query failed: SELECT data FROM configuration WHERE id='version'\n"
              "[E] Couldn't initialize trusted sources database\n"
              "[E] Couldn't query trusted sources database version\n");
    expectEveryOperationRefused(*store);
    // The dump is taken after the refused operations, so it also shows that the writing ones among
    // them, such as removeSource for the stored A1B2, changed nothing.
    EXPECT_EQ(file.sql(".dump"), before);
}

TEST(SQLiteDatabaseMigration, FailedStepRollsBackAndLeavesTheStoreUnopened)
{
    // A version-1 file that already has the row the second step inserts: that step must fail
    // as a whole, leaving the file at version 1 with its 'required' row.
    StoreFile file;
    file.sql(CreateTables +
             "INSERT INTO configuration VALUES ('version', 1), ('required', 1), ('web_pwa_source_allowed', 1);");
    std::optional<SQLiteDatabase> store;
    EXPECT_EQ(capturedLog([&] { store.emplace(file.configuration()); }),
              "[E] UNIQUE constraint failed: configuration.id\n"
              "[E] Couldn't initialize trusted sources database\n"
              "[E] Couldn't migrate the trusted sources database from V1 to V2\n");
    // No missing_source_allowed row is left, and 'required' and the version are as before: no part
    // of the failed step was kept.
    EXPECT_EQ(file.configurationRows(), "required|1\nversion|1\nweb_pwa_source_allowed|1\n");
    expectEveryOperationRefused(*store);
}

TEST(SQLiteDatabaseMigration, UnopenableFileLeavesTheStoreUnopened)
{
    struct Case {
        const char *name;
        std::function<std::filesystem::path(const StoreFile &)> prepare;
        const char *log;
    } cases[] = {
        {"directory missing",
         [](const StoreFile &file) { return file.path().parent_path() / "missing" / "db.sqlite3"; },
         "[E] Couldn't initialize trusted sources database\n[E] unable to open database file\n"},
        {"not a database",
         [](const StoreFile &file) {
             // The text lacks the header that SQLite expects. Opening alone doesn't reveal this;
             // the error comes with the first query, the check for the configuration table, so the
             // log differs from the case above. The temporary stream closes at the end of the
             // statement, which puts the bytes in the file before the store opens it.
             std::ofstream(file.path()) << std::string(4096, 'x');
             return file.path();
         },
         "[E] file is not a database\n[E] Couldn't initialize trusted sources database\n"
         "[E] Couldn't check if the configuration table exists in the trusted sources database\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile file;
        // The case's prepare function runs here, before the store is made. The path it returns may
        // differ from the file's own, so file.configuration() won't do.
        const TrustedSourcesTests::FixedConfiguration configuration(c.prepare(file));
        std::optional<SQLiteDatabase> store;
        EXPECT_EQ(capturedLog([&] { store.emplace(configuration); }), c.log);
        expectEveryOperationRefused(*store);
    }
}
