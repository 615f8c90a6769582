/*
 * Exercises the operations of an opened SQLiteDatabase: flags, sources, package bindings, failures
 * and use from two threads. The fixture gives each test a fresh file and a store already migrated
 * to version 2. Tests act through store() and use file() to look at the rows or to change them
 * behind the store's back with the sqlite3 program. Failing operations go through
 * expectInternalError, which checks the exception and returns the log, since the two carry
 * different texts.
 */
#include "trustedsources/SQLiteDatabase.h"
#include "foundation/Error.h"
#include "trustedsources/ErrorCode.h"
#include "trustedsources/tests/StoreFile.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

using Core::TrustedSources::Source;
using Core::TrustedSources::SQLiteDatabase;
using TrustedSourcesTests::capturedLog;
using TrustedSourcesTests::StoreFile;

namespace {

class SQLiteDatabaseTest : public testing::Test {
protected:
    SQLiteDatabaseTest()
    {
        // Capturing here keeps the migration messages of the new file out of the test output; the
        // returned text is dropped.
        capturedLog([this] { m_store.emplace(m_file.configuration()); });
    }

    SQLiteDatabase &store() { return *m_store; }
    const StoreFile &file() const { return m_file; }

    // Runs an operation that must fail; returns what it logged.
    std::string expectInternalError(const std::function<void()> &operation, const std::string &text)
    {
        // The exception is caught inside the captured body, so that the capture is ended normally.
        // GoogleTest allows one capture of standard output at a time, so this helper must not be
        // called from within capturedLog.
        return capturedLog([&] {
            try {
                operation();
                ADD_FAILURE() << "no error raised";
            } catch (const Common::Error &error) {
                EXPECT_EQ(error.code(), Core::TrustedSources::ErrorCode::Internal);
                EXPECT_EQ(error.what(), text);
            }
        });
    }

private:
    // Declared before the store and so destroyed after it: the store is closed before its
    // directory goes away.
    StoreFile m_file;
    std::optional<SQLiteDatabase> m_store;
};

} // namespace

TEST_F(SQLiteDatabaseTest, FlagsAreStoredAndOnlyOneReadsAsAllowed)
{
    store().setMissingSourceAllowed(true);
    EXPECT_TRUE(store().missingSourceAllowed());
    EXPECT_FALSE(store().webPwaSourceAllowed());
    store().setWebPwaSourceAllowed(true);
    store().setMissingSourceAllowed(false);
    EXPECT_FALSE(store().missingSourceAllowed());
    EXPECT_TRUE(store().webPwaSourceAllowed());
    EXPECT_EQ(file().configurationRows(), "missing_source_allowed|0\nversion|2\nweb_pwa_source_allowed|1\n");

    // Only a stored 1 means allowed. 2 and -1 would pass a test for non-zero, and 4294967297 is
    // 2^32 + 1, which would turn into 1 if cut to 32 bits. 'yes' stays text in the INTEGER column,
    // as SQLite can't convert it.
    for (const char *stored : {"2", "-1", "4294967297", "'yes'"}) {
        SCOPED_TRACE(stored);
        // The pattern matches both flag rows but not the version row.
        file().sql(std::string("UPDATE configuration SET data = ") + stored + " WHERE id LIKE '%_allowed'");
        EXPECT_FALSE(store().missingSourceAllowed());
        EXPECT_FALSE(store().webPwaSourceAllowed());
    }
}

TEST_F(SQLiteDatabaseTest, SourcesAreListedBySubjectDescendingWithTheirPackages)
{
    // The package list passed to addSource is not stored; bindings come from bindPackage alone, as
    // the last check of this test confirms.
    store().addSource({"A1B2", "CN=alpha", {"com.ignored.app"}});
    store().addSource({"C3D4", "CN=Zeta", {}});
    store().addSource({".no.source.apps", "", {}});
    store().addSource({".web.pwa.apps", "Web", {}});
    store().bindPackage("com.alpha.one", "A1B2");
    store().bindPackage("com.nosource.app", ".no.source.apps");
    store().bindPackage("com.alpha.two", "A1B2");

    // Subjects compare by byte value, descending: 'W' is above 'C', and 'a' (97) is above 'Z'
    // (90), so CN=alpha precedes CN=Zeta. An order that ignored case would swap these two. The
    // empty subject comes last.
    const std::vector<Source> expected{
        {".web.pwa.apps", "Web", {}},
        {"A1B2", "CN=alpha", {"com.alpha.one", "com.alpha.two"}},
        {"C3D4", "CN=Zeta", {}},
        {".no.source.apps", "", {"com.nosource.app"}},
    };
    EXPECT_EQ(store().sources(), expected);
    EXPECT_EQ(store().source("A1B2"), expected[1]);
    EXPECT_EQ(store().packageSource("com.nosource.app"), expected.back());
    EXPECT_TRUE(store().hasSource(".web.pwa.apps"));
    // Key ids are matched with regard to case.
    EXPECT_FALSE(store().hasSource(".WEB.PWA.APPS"));
    EXPECT_FALSE(store().isPackageBound("com.ignored.app"));
}

TEST_F(SQLiteDatabaseTest, AddingAStoredKeyIdKeepsItsSubject)
{
    store().addSource({"A1B2", "CN=First", {}});
    // Adding a stored key id again raises no error and changes nothing, so addSource can be
    // repeated but can't be used to correct a subject.
    store().addSource({"A1B2", "CN=Second", {}});
    EXPECT_EQ(store().source("A1B2").subject, "CN=First");
}

TEST_F(SQLiteDatabaseTest, RemovingASourceDropsItsBindingsOnly)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().addSource({"C3D4", "CN=Other", {}});
    store().bindPackage("com.vendor.app", "A1B2");
    store().bindPackage("com.vendor.tool", "A1B2");
    store().bindPackage("com.other.app", "C3D4");

    store().removeSource("A1B2");
    // Removing a key id that is not stored is accepted silently, as the test would end with an
    // exception otherwise.
    store().removeSource("not-stored");

    EXPECT_FALSE(store().hasSource("A1B2"));
    EXPECT_FALSE(store().isPackageBound("com.vendor.app"));
    EXPECT_FALSE(store().isPackageBound("com.vendor.tool"));
    EXPECT_EQ(store().sources(), (std::vector<Source>{{"C3D4", "CN=Other", {"com.other.app"}}}));
}

TEST_F(SQLiteDatabaseTest, RemovalThatFailsHalfwayKeepsTheBindings)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().bindPackage("com.vendor.app", "A1B2");
    // The trigger makes the deletion from sources fail while that from packages still works. The
    // binding can therefore survive only if both deletions are in one transaction that is rolled
    // back.
    file().sql("CREATE TRIGGER keep BEFORE DELETE ON sources BEGIN SELECT RAISE(ABORT, 'sources are kept'); END");

    const std::string log = expectInternalError([this] { store().removeSource("A1B2"); },
                                                "Couldn't remove source from trusted sources database by key id");
    EXPECT_EQ(log, "[E] sources are kept\n");
    EXPECT_EQ(store().source("A1B2"), (Source{"A1B2", "CN=Vendor", {"com.vendor.app"}}));
}

TEST_F(SQLiteDatabaseTest, PackagesMoveBetweenSourcesOnlyThroughUnbinding)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().addSource({"C3D4", "CN=Other", {}});
    store().bindPackage("com.vendor.app", "A1B2");

    struct Case {
        const char *name;
        const char *packageId;
        const char *keyId;
    } refused[] = {
        {"already bound to the same source", "com.vendor.app", "A1B2"},
        {"already bound to another source", "com.vendor.app", "C3D4"},
        {"source not stored", "com.vendor.new", "E5F6"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const std::string log = expectInternalError([&] { store().bindPackage(c.packageId, c.keyId); },
                                                    "Couldn't insert package into the trusted sources database");
        // The first two cases break the primary key of packages and the third its foreign key.
        // SQLite words these differently, so only the part that both messages share is looked for.
        EXPECT_NE(log.find("constraint failed"), std::string::npos) << log;
        EXPECT_FALSE(store().isPackageBound("com.vendor.new"));
        // Checked after each refusal: the attempt to bind to C3D4 must not have moved the package
        // away from A1B2.
        EXPECT_EQ(store().packageSource("com.vendor.app").keyId, "A1B2");
    }

    store().unbindPackage("com.vendor.app");
    // The second call finds no row and must still succeed.
    store().unbindPackage("com.vendor.app");
    EXPECT_FALSE(store().isPackageBound("com.vendor.app"));
    store().bindPackage("com.vendor.app", "C3D4");
    EXPECT_EQ(store().packageSource("com.vendor.app"), (Source{"C3D4", "CN=Other", {"com.vendor.app"}}));
}

// Unlike hasSource and isPackageBound, which answer false for a missing row, these lookups raise
// an error. The logged statement shows a question mark where the id was bound, so the id itself
// doesn't appear in the log.
TEST_F(SQLiteDatabaseTest, LookupsOfRowsThatAreNotStoredFail)
{
    struct Case {
        const char *name;
        std::function<void(SQLiteDatabase &)> lookup;
        const char *text;
        const char *log;
    } cases[] = {
        {"source", [](SQLiteDatabase &db) { db.source("E5F6"); },
         "Couldn't query source from trusted sources database by key id",
         "[E] SQL query failed: SELECT subject FROM sources WHERE keyid = ?\n"},
        {"packageSource", [](SQLiteDatabase &db) { db.packageSource("com.unbound.app"); },
         "Couldn't query source from trusted sources database by package id",
         "[E] SQL query failed: SELECT source_keyid FROM packages WHERE id = ?\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expectInternalError([&] { c.lookup(store()); }, c.text), c.log);
    }
}

TEST_F(SQLiteDatabaseTest, FailureOfANestedLookupIsReportedByTheOuterOperation)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    // Renaming the table behind the store's back breaks the package query, while the sources can
    // still be read. The stored source is what the listing has to look up.
    file().sql("ALTER TABLE packages RENAME TO bindings");

    const std::string log = expectInternalError([this] { store().sources(); },
                                                "Couldn't query source list from the trusted sources database");
    // The log runs from the innermost cause outwards, from SQLite's message through the package
    // query to the lookup by key id. The outermost text is not logged here; it is the one that the
    // exception carries.
    EXPECT_EQ(log, "[E] no such table: packages\n"
                   "[E] Couldn't query source packages from the trusted sources database\n"
                   "[E] Couldn't query source from trusted sources database by key id\n");
}

TEST_F(SQLiteDatabaseTest, IdsAreStoredAsGivenWhateverTheyContain)
{
    // Pasted into a statement, this key id would end the string and drop the table, and the
    // package id below would make a WHERE clause true for every row. Both must be handled as plain
    // values.
    const std::string keyId = "k'); DROP TABLE sources; --";
    const std::string packageId = "p' OR '1'='1";
    store().addSource({keyId, "CN=\"quoted\" 'subject'", {}});
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().bindPackage(packageId, keyId);
    store().bindPackage("com.vendor.app", "A1B2");

    EXPECT_EQ(store().packageSource(packageId), (Source{keyId, "CN=\"quoted\" 'subject'", {packageId}}));
    store().unbindPackage(packageId);
    // Had the quoted condition taken effect, unbinding the one package would have removed this
    // binding as well.
    EXPECT_TRUE(store().isPackageBound("com.vendor.app"));
    store().removeSource(keyId);
    EXPECT_EQ(store().sources(), (std::vector<Source>{{"A1B2", "CN=Vendor", {"com.vendor.app"}}}));
}

TEST_F(SQLiteDatabaseTest, TwoThreadsShareTheStoreWithoutMixingTheirTransactions)
{
    // As in the daemon: one thread changes sources and bindings, the other reads and writes the flags.
    constexpr int kRounds = 300;
    std::atomic<int> failures = 0;
    std::string firstFailure;
    std::mutex failureMutex;
    // Wraps a loop body for a thread. An exception that left a std::thread would end the whole
    // program, so it is counted here instead. The body is copied, but the counters and the mutex
    // are captured by reference, so both threads must be joined before this test returns.
    auto guarded = [&](auto &&body) {
        return [&, body] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    body(i);
                } catch (const std::exception &error) {
                    std::lock_guard lock(failureMutex);
                    // The old count is tested under the lock, so just the first failure leaves its
                    // text; later ones are often mere consequences of it.
                    if (failures++ == 0)
                        firstFailure = error.what();
                }
            }
        };
    };

    const std::string log = capturedLog([&] {
        // Each round uses its own key id and removes it again, so the store must be empty at the
        // end, whatever the other thread did in between.
        std::thread sourcesThread(guarded([this](int i) {
            const std::string keyId = "KEY" + std::to_string(i);
            store().addSource({keyId, "CN=Vendor", {}});
            store().bindPackage("com.vendor.app" + std::to_string(i), keyId);
            store().removeSource(keyId);
        }));
        // The two flags get opposite values that alternate by round. The last round is 299, an odd
        // number, so missing_source_allowed ends as 0 and web_pwa_source_allowed as 1, which the
        // rows at the end must show.
        std::thread flagsThread(guarded([this](int i) {
            store().setMissingSourceAllowed(i % 2 == 0);
            store().setWebPwaSourceAllowed(i % 2 == 1);
            store().missingSourceAllowed();
            store().sources();
        }));
        // Joining inside the captured body makes sure that the log is complete when it is read,
        // and that firstFailure can be read below without the lock.
        sourcesThread.join();
        flagsThread.join();
    });

    // The log is cut to 500 characters, as hundreds of failing rounds would otherwise flood the
    // report.
    EXPECT_EQ(failures, 0) << firstFailure << "\n" << log.substr(0, 500);
    EXPECT_TRUE(store().sources().empty());
    EXPECT_EQ(file().configurationRows(), "missing_source_allowed|0\nversion|2\nweb_pwa_source_allowed|1\n");
}
