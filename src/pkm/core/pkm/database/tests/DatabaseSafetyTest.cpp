/*
 * Exercises the package database in a scratch root with ids, versions and list entries that point
 * beyond a package, and with packages installed as copies. The fixture supplies the database and
 * hand-made extracted packages. The tests take a snapshot of the tree, or plant foreign files,
 * then run the operations and check what is left on disk. Preparation therefore has to come before
 * the snapshot it is compared with.
 */
#include "foundation/tests/ExpectError.h"
#include "database/MappingLink.h"
#include "database/tests/DatabaseFixture.h"
#include "database/tests/TreeSnapshot.h"

#include <functional>
#include <sys/xattr.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::ExtractedPackage;
using TestSupport::expectError;
using TestSupport::treeSnapshot;

namespace {

class DatabaseSafety : public TestSupport::DatabaseFixture {
protected:
    // Passes only if the call throws a Common::Error with the expected code. Returning normally is
    // recorded as a failure without ending the test, so the loops below go on to the next case;
    // the text tells which case it was.
    void expectRefused(const std::function<void()> &call, ErrorCode code, const std::string &what)
    {
        try {
            call();
            ADD_FAILURE() << what << ": accepted";
        } catch (const Common::Error &e) {
            EXPECT_EQ(e.code(), Common::make_error_code(code)) << what << ": " << e.what();
        }
    }

    // A package directory outside the database that "../../tmp/x" would name, whose mapping list
    // names a system link.
    void plantForeignPackage()
    {
        // From "opt/app" under the root, "../../tmp/x" leads to "tmp/x". An unchecked id would
        // find a complete package there, with metadata, a mapping list and links for both the
        // current and the next version.
        fs::create_directories(root("/usr/bin"));
        fs::create_symlink("/usr/lib/system-tool", root("/usr/bin/system-tool"));
        root.write("tmp/x/1.0-1/talvor.pkg", "[general]\nid=x\nversion=1.0-1\n[certificate]\nid=K\nsubgroup=regular\n");
        root.write("tmp/x/1.0-1/symlink.list", root("/usr/bin/system-tool").string() + "\n");
        fs::create_symlink(root("/tmp/x/1.0-1"), root("/tmp/x/current"));
        fs::create_symlink(root("/tmp/x/1.0-1"), root("/tmp/x/next"));
    }

    // Directories made as parents of mappings may stay; files and links must not.
    static std::map<std::string, std::string> filesOf(const fs::path &directory)
    {
        // The snapshot maps each path to a description, which is "dir" for a directory, so erasing
        // by that value leaves files and links.
        auto tree = treeSnapshot(directory);
        std::erase_if(tree, [](const auto &entry) { return entry.second == "dir"; });
        return tree;
    }

    // Writes the value without a terminating zero, and would mark a link itself rather than its
    // target. A failed ASSERT leaves only this helper, not the calling test.
    void setAttribute(const fs::path &path, const std::string &value)
    {
        ASSERT_EQ(::lsetxattr(path.c_str(), Core::PKM::MappingTargetAttribute, value.data(), value.size(), 0), 0);
    }
};

} // namespace

TEST_F(DatabaseSafety, IdsAndVersionsThatAreNoPlainPathElementAreRefusedBeforeAnythingIsTouched)
{
    plantForeignPackage();
    const auto good = extracted("1.0-1");
    // Taken after the foreign package and the extracted content are in place, so any change to
    // either shows up in the comparison at the end.
    const auto before = treeSnapshot(root.path());

    // The explicit length 3 keeps the embedded zero; built from the bare literal, the string would
    // be just "a".
    const std::string badIds[] = {"../../tmp/x", "a/b", "", ".", "..", "a\nb", std::string("a\0b", 3), "tab\there"};
    for (const auto &id : badIds) {
        // The directory and version are valid, which leaves the id as the only ground for refusal.
        const ExtractedPackage package(good.directory(), id, "1.0-1", std::nullopt, std::nullopt);
        // Reading calls are listed beside changing ones, and the resolver on its own, since each
        // of them takes an id that could end up in a path.
        const std::pair<const char *, std::function<void()>> operations[] = {
            {"addPackage", [&] { database.addPackage(package, record()); }},
            {"addPackageVersion", [&] { database.addPackageVersion(package, record()); }},
            {"completePackageUpgrade", [&] { database.completePackageUpgrade(id); }},
            {"removePackage", [&] { database.removePackage(id); }},
            {"getPackage", [&] { database.getPackage(id); }},
            {"isPackageInstalled", [&] { database.isPackageInstalled(id); }},
            {"hasPackageVersion", [&] { database.hasPackageVersion(id, "1.0-1"); }},
            {"isNewerVersion", [&] { database.isNewerVersion(id, "2.0-1"); }},
            {"hasPendingUpgrade", [&] { database.hasPendingUpgrade(id); }},
            {"cleanVersionsExceptCurrent", [&] { database.cleanVersionsExceptCurrent(id); }},
            {"tryRemoveMappingsUsingCurrentDirectory", [&] { database.tryRemoveMappingsUsingCurrentDirectory(id); }},
            {"packageBaseDirectory", [&] { resolver.packageBaseDirectory(id); }},
        };
        for (const auto &[name, call] : operations)
            expectRefused(call, ErrorCode::BadPackageID, std::string(name) + " of id '" + id + "'");
    }

    // The last value would be a valid version but for its line feed.
    const std::string badVersions[] = {"", ".", "..", "../../../tmp/x", "1.0/1", "1.0-1\n"};
    for (const auto &version : badVersions) {
        const ExtractedPackage package(good.directory(), kId, version, std::nullopt, std::nullopt);
        // The sample package is extracted but not installed, so the expected code also shows that
        // the version is checked before the package is looked up.
        const std::pair<const char *, std::function<void()>> operations[] = {
            {"addPackage", [&] { database.addPackage(package, record()); }},
            {"addPackageVersion", [&] { database.addPackageVersion(package, record()); }},
            {"hasPackageVersion", [&] { database.hasPackageVersion(kId, version); }},
            {"isNewerVersion", [&] { database.isNewerVersion(kId, version); }},
            {"packageVersionedDirectory", [&] { resolver.packageVersionedDirectory(kId, version); }},
        };
        for (const auto &[name, call] : operations)
            expectRefused(call, ErrorCode::BadPackageVersion, std::string(name) + " of version '" + version + "'");
    }

    // One comparison after all the calls covers every refused operation, including traces of
    // half-done work.
    EXPECT_EQ(treeSnapshot(root.path()), before);
    // The line feed, byte 10, appears in the message as "\x0a", so the message stays on one line.
    expectError([&] { database.getPackage("a\nb"); }, ErrorCode::BadPackageID, "Bad package id: 'a\\x0ab'");
}

TEST_F(DatabaseSafety, PlantedMappingListRemovesNothingButThePackagesOwnMappings)
{
    database.addPackage(extracted("1.0-1"), record());
    // Mappings of this package point through the "current" link, so the planted entries use this
    // path where they imitate a genuine target.
    const fs::path packageProgram = resolver.packageCurrentDirectory(kId) / "bin/notes";
    // Each planted item fails in its own way. This link lies where mappings are made but points to
    // a system file; the two links in "/etc" have the package's target but lie in the wrong place.
    fs::create_symlink("/usr/lib/system-tool", root("/usr/bin/system-tool"));
    fs::create_directories(root("/etc"));
    fs::create_symlink(packageProgram, root("/etc/outside-targets"));
    fs::create_symlink(packageProgram, root("/etc/through-dots"));
    // Imitates an installed copy: a regular file whose attribute names the package's program, but
    // in a directory where the package maps nothing.
    std::ofstream(root("/etc/copied")) << "copy";
    setAttribute(root("/etc/copied"), packageProgram.string());
    fs::create_directories(root("/usr/lib/qt5/qml"));
    std::ofstream(root("/usr/lib/qt5/qml/libsys.so.1")) << "system library";
    // A relative link beside its library looks like one that a package brought along, yet this one
    // belongs to the system.
    fs::create_symlink("libsys.so.1", root("/usr/lib/qt5/qml/libsys.so"));
    fs::create_directories(root("/var/empty-system"));

    // Appending keeps the package's genuine entries, so removal has real work to do. The dotted
    // entry begins with "/usr/bin" as text but resolves to "/etc/through-dots", and the last entry
    // is a relative path.
    std::ofstream(resolver.packageMappingListFile(kId, Core::PKM::UsingPackageDirectory::Current), std::ios::app)
        << root("/usr/bin/system-tool").string() << "\n"
        << root("/etc/outside-targets").string() << "\n"
        << root("/usr/bin").string() << "/../../etc/through-dots\n"
        << root("/etc/copied").string() << "\n"
        << root("/usr/lib/qt5/qml/libsys.so").string() << "\n"
        << "usr/bin/system-tool\n";
    // The first directory is empty, so a removal that looked at emptiness alone would take it.
    std::ofstream(resolver.packageGeneratedDirListFile(kId, Core::PKM::UsingPackageDirectory::Current), std::ios::app)
        << root("/var/empty-system").string() << "\n"
        << root("/usr/share/applications").string() << "\n";

    database.removePackage(kId);

    // The package's own mapping must be gone; otherwise the files kept below could be due to a
    // removal that did nothing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root("/usr/bin/notes"))));
    // symlink_status looks at the link itself. Some of these links have no existing target by now,
    // and a check that follows links would report them as missing.
    for (const char *kept :
         {"/usr/bin/system-tool", "/etc/outside-targets", "/etc/through-dots", "/etc/copied",
          "/usr/lib/qt5/qml/libsys.so", "/usr/lib/qt5/qml/libsys.so.1", "/var/empty-system", "/usr/share/applications"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(root(kept)))) << kept;
}

TEST_F(DatabaseSafety, PackagesThatNeedRealFilesGetCopiesThatTheirRemovalTakesBack)
{
    // Each case has just one of the two reasons for copying, so each reason must be enough alone.
    const struct {
        const char *name;
        bool withThirdParty;
        const char *subgroup;
    } cases[] = {{"a third-party directory", true, "regular"}, {"an mdm developer", false, "mdm"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the package is extracted, so the comparison after removal also requires the
        // extracted files to be gone.
        const auto before = filesOf(root.path());
        auto files = standardFiles();
        if (c.withThirdParty)
            files["3rdparty/libfoo.so.1"] = "library";
        const auto package = extracted("1.0-1", files);
        // The file map can describe only regular files, so the link is added after extraction.
        if (c.withThirdParty)
            fs::create_symlink("libfoo.so.1", package.directory() / "3rdparty/libfoo.so");

        database.addPackage(package, record(c.subgroup));

        const fs::path program = root("/usr/bin/notes");
        // With symlink_status, a link to the program does not pass as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program)));
        EXPECT_EQ(readFile(program), "#!/bin/sh\n");
        char attribute[256] = {};
        const ssize_t size =
            ::getxattr(program.c_str(), Core::PKM::MappingTargetAttribute, attribute, sizeof attribute);
        // The attribute has no terminating zero, so its length comes from the call. On failure
        // that is -1, which becomes an empty string here and fails the comparison instead of being
        // taken as a huge length.
        EXPECT_EQ(std::string(attribute, size > 0 ? size : 0),
                  (resolver.packageCurrentDirectory(kId) / "bin/notes").string());
        if (c.withThirdParty) {
            // The link is kept as a link with its relative target, so it leads to the copied
            // library beside it.
            EXPECT_EQ(fs::read_symlink(root("/usr/lib/3rdparty/ru.example.notes/libfoo.so")), "libfoo.so.1");
        }

        database.removePackage(kId);
        EXPECT_EQ(filesOf(root.path()), before);
        // The comparison above ignores directories, so the package's own ones are checked by name.
        EXPECT_FALSE(fs::exists(root("/usr/lib/3rdparty/ru.example.notes")));
        EXPECT_FALSE(fs::exists(root("/usr/share/ru.example.notes")));
    }
}
