/*
 * Checks the paths that the resolver builds from a configuration, comparing them as values. The
 * DeviceRoot tests use a configuration file with a fixed database directory and expect literal
 * device paths. The last test uses a default configuration in a scratch root, then a subclass with
 * another base directory, to show that both carry through to the paths below them.
 */
#include "database/DatabasePathResolver.h"

#include "configuration/Configuration.h"
#include "support/ScratchRoot.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using Core::PKM::DatabasePathResolver;
using Core::PKM::UsingPackageDirectory;

namespace {

constexpr const char *kId = "ru.example.app";
constexpr const char *kVersion = "1.2-3";

// A configuration whose database lies at "/opt/app" exactly, as on a device.
class DeviceRoot : public ::testing::Test {
protected:
    DeviceRoot()
    {
        root.write("etc/pkm/pkm.conf", "[pkm]\ndatabase_directory=/opt/app\n");
        // The root is "/" so that the expected paths carry no scratch prefix; the configuration
        // file itself is still read from the temporary directory, through its explicit path.
        rootEnv.emplace("PKM_ROOT_FS", "/");
        configuration.emplace(root / "etc/pkm/pkm.conf");
    }

    TestSupport::TempDir root;
    // These two are optional so that they can be built in the constructor's body, after the file
    // is written and in this order. Destruction runs backwards: the configuration goes first and
    // the temporary directory last.
    std::optional<TestSupport::ScopedEnv> rootEnv;
    std::optional<Core::Configuration> configuration;
};

} // namespace

TEST_F(DeviceRoot, NamesEveryFileOfAVersionAndOfEachLink)
{
    const DatabasePathResolver resolver(*configuration);
    const UsingPackageDirectory current = UsingPackageDirectory::Current;
    const UsingPackageDirectory next = UsingPackageDirectory::Next;
    const UsingPackageDirectory prev = UsingPackageDirectory::Prev;

    // Most files have two overloads, one taking a version and one taking a link. The version ends
    // up as the directory name "1.2-3", the link as "prev", "current" or "next", and the link rows
    // vary so that all three names are covered.
    const struct {
        fs::path actual;
        fs::path expected;
    } cases[] = {
        {resolver.packageBaseDirectory(kId), "/opt/app/ru.example.app"},
        {resolver.packagePrevDirectory(kId), "/opt/app/ru.example.app/prev"},
        {resolver.packageCurrentDirectory(kId), "/opt/app/ru.example.app/current"},
        {resolver.packageNextDirectory(kId), "/opt/app/ru.example.app/next"},
        {resolver.packageVersionedDirectory(kId, kVersion), "/opt/app/ru.example.app/1.2-3"},
        {resolver.packageTalvorPkgFile(kId, kVersion), "/opt/app/ru.example.app/1.2-3/talvor.pkg"},
        {resolver.packageTalvorPkgFile(kId, current), "/opt/app/ru.example.app/current/talvor.pkg"},
        {resolver.packageMappingListFile(kId, kVersion), "/opt/app/ru.example.app/1.2-3/symlink.list"},
        {resolver.packageMappingListFile(kId, prev), "/opt/app/ru.example.app/prev/symlink.list"},
        {resolver.packageGeneratedDirListFile(kId, kVersion), "/opt/app/ru.example.app/1.2-3/generated.dir.list"},
        {resolver.packageGeneratedDirListFile(kId, next), "/opt/app/ru.example.app/next/generated.dir.list"},
        {resolver.packageTalvorResourcesDirectory(kId, kVersion), "/opt/app/ru.example.app/1.2-3/@resources"},
        {resolver.packageTalvorResourcesDirectory(kId, current), "/opt/app/ru.example.app/current/@resources"},
        {resolver.packageTalvorResourcesSealdFile(kId, kVersion),
         "/opt/app/ru.example.app/1.2-3/@resources/seald.json"},
        {resolver.packageTalvorResourcesSealdFile(kId, next), "/opt/app/ru.example.app/next/@resources/seald.json"},
        {resolver.packageManifestFile(kId, kVersion), "/opt/app/ru.example.app/1.2-3/manifest.json"},
        {resolver.packageManifestFile(kId, prev), "/opt/app/ru.example.app/prev/manifest.json"},
    };
    // EXPECT rather than ASSERT lets one run report every wrong path.
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST_F(DeviceRoot, UnknownLinkValuesGoThroughCurrent)
{
    const DatabasePathResolver resolver(*configuration);
    // 1 is Current itself, while 3 and -1 lie outside the enumerators. The enum has int as its
    // fixed underlying type, so casting these values is well defined.
    for (int value : {1, 3, -1}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(resolver.packageTalvorPkgFile(kId, static_cast<UsingPackageDirectory>(value)),
                  "/opt/app/ru.example.app/current/talvor.pkg");
    }
}

TEST(DatabasePathResolver, FollowsTheRootAndAnOverriddenBaseDirectory)
{
    // The scratch root has to exist before the configuration is built, as the database path is
    // expected inside it.
    TestSupport::ScratchRoot root;
    const Core::Configuration configuration;
    EXPECT_EQ(DatabasePathResolver(configuration).packageManifestFile(kId, UsingPackageDirectory::Current),
              root("/opt/app/ru.example.app/current/manifest.json"));

    // Only the base directory is overridden. Both the link path and the version path must follow
    // it, which requires the resolver to build them through the virtual call instead of from the
    // configured directory.
    class Relocated : public DatabasePathResolver {
    public:
        using DatabasePathResolver::DatabasePathResolver;
        fs::path packageBaseDirectory(const std::string &id) const override { return "/elsewhere/" + id; }
    };
    const Relocated relocated(configuration);
    EXPECT_EQ(relocated.packageTalvorResourcesSealdFile(kId, UsingPackageDirectory::Next),
              "/elsewhere/ru.example.app/next/@resources/seald.json");
    EXPECT_EQ(relocated.packageTalvorPkgFile(kId, kVersion), "/elsewhere/ru.example.app/1.2-3/talvor.pkg");
}
