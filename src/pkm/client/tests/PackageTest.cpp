/*
 * Tests the library's classes inside the test process. Since the configuration is read only once,
 * the tests share one scratch root and one package database, and the suite setup writes the
 * configuration file before the first package is looked up. Tests that need an installed package
 * lay it out under an id of its own, then look at the values, the standard error output or the
 * addresses of the returned strings.
 */
#include "PKM/Package.h"
#include "PKM/PathResolver.h"

#include "PackageDatabaseLayout.h"

#include "support/ScratchRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using TestSupport::fullMetadata;
using TestSupport::writeInstalledPackage;

namespace {

// The path as the configuration file names it; database() gives the matching place under the
// scratch root.
constexpr const char *kDatabase = "/var/lib/pkgdb";

// The library reads its configuration once per process, so every test of this binary shares one
// root, whose configuration file moves the package database away from its default place.
const TestSupport::ScratchRoot &root()
{
    // Created on first use and kept until the process ends, so it outlasts both suites.
    static const TestSupport::ScratchRoot instance;
    return instance;
}

fs::path database()
{
    return root()(kDatabase);
}

} // namespace

class ClientPackage : public ::testing::Test {
protected:
    // Has to run before the first library call that needs a path, as a configuration read earlier
    // would stay in use. The derived suite inherits it and writes the same content again.
    static void SetUpTestSuite()
    {
        root().write("etc/pkm/pkm.conf", std::string("[pkm]\ndatabase_directory=") + kDatabase + "\n");
    }

    // What reading the package printed on standard error, and whether it gave a package.
    std::pair<std::optional<PKM::Package>, std::string> read(const std::string &id)
    {
        // The capture spans the library call and ends with GetCapturedStderr, so messages of one
        // read do not show up in the next.
        testing::internal::CaptureStderr();
        auto package = PKM::Package::byPackageID(id);
        return {std::move(package), testing::internal::GetCapturedStderr()};
    }
};

TEST_F(ClientPackage, ReadsEveryKeyOfTheCurrentVersionsMetadata)
{
    writeInstalledPackage(database(), "ru.example.full", fullMetadata("ru.example.full"));

    const auto [package, errors] = read("ru.example.full");

    // Stops the test here when there is no package, as the lines below dereference it.
    ASSERT_TRUE(package);
    EXPECT_EQ(package->packageID(), "ru.example.full");
    EXPECT_EQ(package->version(), "1.2-3");
    EXPECT_EQ(package->certificateID(), "0a1b2c3d");
    EXPECT_EQ(package->certificateSubgroup(), "regular");
    // An empty optional equals no string, so these two lines also check that the names were found.
    EXPECT_EQ(package->orgname(), "ru.example");
    EXPECT_EQ(package->appname(), "notes");
    EXPECT_EQ(errors, "");
}

TEST_F(ClientPackage, LeavesAnAbsentNameEmptyButRefusesAnAbsentRequiredKey)
{
    struct Case {
        const char *id;
        const char *metadata;
        bool engaged;
    };
    // The first two rows lack one or both of the names and still give a package; each of the other
    // four lacks one required key. The id "a" differs from the directory name in the accepted rows
    // too, so the two are not compared.
    const Case cases[] = {
        {"ru.example.noappname", "[general]\nid=a\nversion=1\norgname=ru.example\n[certificate]\nid=k\nsubgroup=s\n",
         true},
        {"ru.example.nonames", "[general]\nid=a\nversion=1\n[certificate]\nid=k\nsubgroup=s\n", true},
        {"ru.example.noid", "[general]\nversion=1\n[certificate]\nid=k\nsubgroup=s\n", false},
        {"ru.example.noversion", "[general]\nid=a\n[certificate]\nid=k\nsubgroup=s\n", false},
        {"ru.example.nokeyid", "[general]\nid=a\nversion=1\n[certificate]\nsubgroup=s\n", false},
        {"ru.example.nosubgroup", "[general]\nid=a\nversion=1\norgname=o\nappname=n\n[certificate]\nid=k\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Every id can be laid out only once in the shared database: creating the "current" link a
        // second time would throw.
        writeInstalledPackage(database(), c.id, c.metadata);

        const auto [package, errors] = read(c.id);

        EXPECT_EQ(package.has_value(), c.engaged);
        EXPECT_EQ(errors, "") << "a missing key is no read failure";
        // Neither of the accepted rows has an appname, so the table needs no column for it.
        if (package) {
            EXPECT_FALSE(package->appname());
        }
    }
}

TEST_F(ClientPackage, ReportsAMetadataFileThatCannotBeReadOnStandardError)
{
    const auto notIni = writeInstalledPackage(database(), "ru.example.broken", "[general\nid=x\n");
    const auto unreadable = writeInstalledPackage(database(), "ru.example.unreadable", "");
    fs::remove(unreadable);
    // Gets past opening the file, so that the reading itself fails.
    fs::create_directory(unreadable);
    struct Case {
        const char *id;
        fs::path file;
        const char *reason;
    };
    // One row for each stage that can fail: opening, reading and parsing. Nothing is laid out for
    // the first, whose expected path follows from the id alone.
    const Case cases[] = {
        {"ru.example.missing", database() / "ru.example.missing/current/talvor.pkg", "cannot open file"},
        {"ru.example.unreadable", unreadable, "read error"},
        {"ru.example.broken", notIni, "unmatched '['"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);

        const auto [package, errors] = read(c.id);

        EXPECT_FALSE(package);
        EXPECT_EQ(errors, "Failed to read " + c.file.string() + "(" + c.reason + ")\n");
    }
}

TEST_F(ClientPackage, ReadsNothingOutsideThePackageDatabase)
{
    // A metadata file that a crafted id would reach: <database>/../outside/current/talvor.pkg.
    writeInstalledPackage(database().parent_path(), "outside", fullMetadata("outside"));

    // With the database at /var/lib/pkgdb, "../outside" would lead to /var/lib/outside, where
    // valid metadata lies. An accepted id would therefore give a package and fail the check, which
    // a missing file there would hide.
    for (const char *id : {"../outside", "..", "a/../../outside", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(read(id).first);
    }
}

TEST_F(ClientPackage, MovesOwnershipOfItsData)
{
    writeInstalledPackage(database(), "ru.example.moved", fullMetadata("ru.example.moved"));
    auto first = PKM::Package::byPackageID("ru.example.moved");
    auto second = PKM::Package::byPackageID("ru.example.moved");
    ASSERT_TRUE(first && second);
    // Points into the data behind the object, so the address stays the same as long as only
    // ownership changes hands.
    const std::string *version = &first->version();

    // Goes through the move constructor and then the move assignment, which also frees the data
    // that second held before.
    PKM::Package taken(std::move(*first));
    *second = std::move(taken);

    EXPECT_EQ(&second->version(), version) << "the data itself moved, not a copy of it";
    // Destroys the emptied source while second still owns the data.
    first.reset();
}

// Takes over the fixture's root and configuration, but runs as a suite of its own.
class ClientPathResolver : public ClientPackage {};

TEST_F(ClientPathResolver, NamesTheResourcesOfTheCurrentVersion)
{
    // Nothing is laid out for this id; the paths come from the id and the configured directory
    // alone.
    const auto resolver = PKM::PathResolver::byPackageID("ru.example.notinstalled");
    ASSERT_TRUE(resolver) << "a package that is not installed still gets a resolver";

    const auto base = database() / "ru.example.notinstalled/current";
    EXPECT_EQ(resolver->resourcePath(PKM_RESOURCE_SEALD_FILE), (base / "@resources/seald.json").string());
    EXPECT_EQ(resolver->resourcePath(PKM_RESOURCE_MANIFEST_FILE), (base / "manifest.json").string());
}

TEST_F(ClientPathResolver, KeepsEachPathOnceAndGivesNoneForAnUnknownKind)
{
    const auto resolver = PKM::PathResolver::byPackageID("ru.example.cached");

    const std::string &first = resolver->resourcePath(PKM_RESOURCE_MANIFEST_FILE);
    const std::string &again = resolver->resourcePath(PKM_RESOURCE_MANIFEST_FILE);

    // Compares addresses, as equal text alone would not show that the second answer came from the
    // cache.
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(resolver->resourcePath(static_cast<pkm_resource_type_t>(2)), "");
}

TEST_F(ClientPathResolver, GivesNoPathForAnIdThatLeavesThePackageDatabase)
{
    // "a/b" would stay inside the database and is refused all the same, because an id has to be a
    // single path element.
    for (const char *id : {"../outside", "..", "a/b", ""}) {
        SCOPED_TRACE(id);
        const auto resolver = PKM::PathResolver::byPackageID(id);
        // The id is not checked on creation; the refusal shows only when a path is asked for.
        ASSERT_TRUE(resolver);
        EXPECT_EQ(resolver->resourcePath(PKM_RESOURCE_SEALD_FILE), "");
        EXPECT_EQ(resolver->resourcePath(PKM_RESOURCE_MANIFEST_FILE), "");
    }
}

TEST_F(ClientPathResolver, MovesItsCacheWithIt)
{
    auto resolver = PKM::PathResolver::byPackageID("ru.example.moved");
    // Asking once fills the cache; the pointer refers to the string stored there.
    const std::string *path = &resolver->resourcePath(PKM_RESOURCE_SEALD_FILE);

    PKM::PathResolver taken(std::move(*resolver));
    auto other = PKM::PathResolver::byPackageID("ru.example.other");
    *other = std::move(taken);
    // Destroys the first object before the check, so the string must belong to the new owner by
    // then.
    resolver.reset();

    // The same address shows that the moved cache answered, and that nothing was computed for
    // "ru.example.other".
    EXPECT_EQ(&other->resourcePath(PKM_RESOURCE_SEALD_FILE), path);
}
