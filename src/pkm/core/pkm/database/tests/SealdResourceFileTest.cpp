/*
 * Checks how a package's seald configuration becomes a resource file that names the shared
 * directory of the package's key. Each test adds a package to a scratch database and generates the
 * resource from its record. The source is looked up under etc/seald/config.d by package id, and
 * the result is written inside the package's current directory.
 */
#include "database/SealdResourceFile.h"
#include "database/tests/DatabaseFixture.h"

namespace fs = std::filesystem;
using Core::PKM::generateSealdResourceFile;
using Core::PKM::PackageRecord;
using Core::PKM::UsingPackageDirectory;

namespace {

class SealdResource : public TestSupport::DatabaseFixture {
protected:
    fs::path resource() const { return resolver.packageTalvorResourcesSealdFile(kId, UsingPackageDirectory::Current); }
};

} // namespace

TEST_F(SealdResource, InstalledPackagesConfigurationGainsTheKeyId)
{
    database.addPackage(extracted("1.0-1"), record());

    generateSealdResourceFile(database.getPackage(kId), resolver);

    // The key id is inserted right after the organisation's directory; the rest of the text is
    // copied as it is.
    EXPECT_EQ(readFile(resource()), "{\"paths\": [\"/usr/share/common/ru.example/KEY1/\"]}\n");
    EXPECT_EQ(resource().parent_path().parent_path(), resolver.packageCurrentDirectory(kId));
}

TEST_F(SealdResource, RewritesOnlyTheOrganisationsSharedDirectory)
{
    database.addPackage(extracted("1.0-1", {{"bin/notes", ""}}), record());
    // A decoy: the file is named after the organisation, not the package id, so the first case
    // must still produce nothing.
    root.write("etc/seald/config.d/ru.example.json", "looked up by organisation");
    const PackageRecord installed = database.getPackage(kId);
    // Changes a copy, so the installed record stays intact for the other cases.
    auto without = [&installed](const std::string &key, const std::string &value) {
        PackageRecord changed = installed;
        changed[key] = value;
        return changed;
    };
    // An absent source means no configuration file, and an absent resource means none may be
    // written. In the last case the path without a final slash and the path of ru.other stay as
    // they are. Replaced text is not searched again, and a path that already contains KEY1 gets a
    // second one.
    const struct {
        const char *name;
        PackageRecord record;
        std::optional<std::string> source;
        std::optional<std::string> resource;
    } cases[] = {
        {"no configuration of the package id", installed, std::nullopt, std::nullopt},
        {"no organisation name", without("general.orgname", ""), "/usr/share/common/ru.example/", std::nullopt},
        {"no key id", without("certificate.id", ""), "/usr/share/common/ru.example/", std::nullopt},
        {"every occurrence, once each", installed,
         "/usr/share/common/ru.example/a /usr/share/common/ru.example/b /usr/share/common/ru.example "
         "/usr/share/common/ru.other/ /usr/share/common/ru.example/KEY1/c",
         "/usr/share/common/ru.example/KEY1/a /usr/share/common/ru.example/KEY1/b /usr/share/common/ru.example "
         "/usr/share/common/ru.other/ /usr/share/common/ru.example/KEY1/KEY1/c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root("/etc/seald/config.d/ru.example.notes.json"));
        if (c.source)
            root.write("etc/seald/config.d/ru.example.notes.json", *c.source);
        // A resource left by an earlier case would hide that the current one wrote nothing.
        fs::remove(resource());

        generateSealdResourceFile(c.record, resolver);

        EXPECT_EQ(fs::exists(resource()), c.resource.has_value());
        if (c.resource) {
            EXPECT_EQ(readFile(resource()), *c.resource);
        }
    }

    // The temporary stream closes at the end of the statement, so the long text is on disk before
    // the resource is generated again. Reading back just {} proves that no tail of it survives.
    std::ofstream(resource()) << "an earlier and much longer resource";
    root.write("etc/seald/config.d/ru.example.notes.json", "{}");
    generateSealdResourceFile(installed, resolver);
    EXPECT_EQ(readFile(resource()), "{}");
}
