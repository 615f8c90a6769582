/*
 * Checks how the rows that tie a package's own folders to target directories are built and used.
 * packageMappings() turns a package id, a key id and optional organisation and application names
 * into an ordered list, as a payload or an installed view, and mapPackagePath() uses such a list
 * to translate an absolute path back into one inside the package. Row order is part of the
 * contract, since the first match decides and several checks address rows by position. The
 * installed view depends on the PKM_ROOT_FS variable, which the tests set for the length of a
 * scope.
 */
#include "package/PackageMappings.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

using Core::PKM::mapPackagePath;
using Core::PKM::Mapping;
using Core::PKM::MappingKind;
using Core::PKM::packageMappings;
using TestSupport::ScopedEnv;

namespace Core::PKM {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Mapping; a failed comparison of rows then shows their four fields.
void PrintTo(const Mapping &m, std::ostream *os)
{
    *os << "{" << m.source() << " -> " << m.target() << ", " << m.sourceType() << ", " << m.targetType() << "}";
}

} // namespace Core::PKM

namespace {

std::vector<std::string> sourcesOf(const std::vector<Mapping> &rows)
{
    std::vector<std::string> sources;
    for (const auto &row : rows)
        sources.push_back(row.source());
    return sources;
}

} // namespace

TEST(PackageMappings, PayloadViewOfAPackageWithOrganisationAndApplication)
{
    // A root is set here to prove that the payload view ignores it: no expected target starts with
    // it.
    ScopedEnv root("PKM_ROOT_FS", "/must/not/matter");
    // Some sources occur twice, such as qt5/qml for /usr/lib and /usr/lib64, so a source alone
    // does not identify a row. The vendor-common target ends at the organisation here, while the
    // installed view appends the key id.
    const std::vector<Mapping> expected = {
        {"bin", "/usr/bin/", 0, 0},
        {"connman/plugin", "/usr/lib/connman/plugins-vpn/", 1, 0},
        {"qt5/qml", "/usr/lib/qt5/qml/", 0, 0},
        {"3rdparty", "/usr/lib/3rdparty/a.b/", 1, 1},
        {"data", "/usr/share/a.b/", 0, 1},
        {"manifest", "/usr/share/applications/", 0, 0},
        {"icons/hicolor/86x86/apps", "/usr/share/icons/hicolor/86x86/apps/", 0, 0},
        {"icons/hicolor/108x108/apps", "/usr/share/icons/hicolor/108x108/apps/", 0, 0},
        {"icons/hicolor/128x128/apps", "/usr/share/icons/hicolor/128x128/apps/", 0, 0},
        {"icons/hicolor/172x172/apps", "/usr/share/icons/hicolor/172x172/apps/", 0, 0},
        {"kestrane-vpn", "/usr/share/kestrane-vpn/", 1, 0},
        {"av-launcher", "/etc/av-launcher/", 0, 0},
        {"connman/config", "/etc/connman/vpn-plugin/", 1, 0},
        {"seald", "/etc/seald/config.d/", 0, 0},
        {"kcapi/qca_talvor_pkcs11", "/etc/kcapi/qca_talvor_pkcs11/", 0, 0},
        {"libexec", "/usr/libexec/a.b/", 0, 1},
        {"p11-kit-modules", "/opt/extension/p11-kit-modules/", 0, 0},
        {"qca-plugins", "/opt/extension/qca-plugins/", 0, 0},
        {"trusted-sources", "/etc/trusted-sources/", 0, 0},
        {"vendor-common", "/usr/share/common/org/", 1, 0},
        {"common", "/usr/share/common/org/app/", 0, 1},
        {"connman/plugin", "/usr/lib64/connman/plugins-vpn/", 1, 0},
        {"qt5/qml", "/usr/lib64/qt5/qml/", 0, 0},
        {"3rdparty", "/usr/lib64/3rdparty/a.b/", 1, 1},
    };
    EXPECT_EQ(packageMappings("a.b", "KEY", "org", "app", MappingKind::Payload), expected);
}

TEST(PackageMappings, InstalledViewLiesUnderTheRootWithoutLib64Rows)
{
    for (const char *rootText : {"/tmp/r", "/tmp/r/"}) {
        SCOPED_TRACE(rootText);
        ScopedEnv root("PKM_ROOT_FS", rootText);
        const auto rows = packageMappings("a.b", "KEY", "org", "app", MappingKind::Installed);
        // The payload view has 24 rows and the installed one drops the three for /usr/lib64, which
        // leaves 21. The check is fatal because the indexing below needs that many rows.
        ASSERT_EQ(rows.size(), 21u);
        EXPECT_EQ(rows.front(), Mapping("bin", "/tmp/r/usr/bin/", 0, 0));
        EXPECT_EQ(rows[3], Mapping("3rdparty", "/tmp/r/usr/lib/3rdparty/a.b/", 1, 1));
        EXPECT_EQ(rows[19], Mapping("vendor-common", "/tmp/r/usr/share/common/org/KEY/", 1, 0));
        EXPECT_EQ(rows[20], Mapping("common", "/tmp/r/usr/share/common/org/app/", 0, 1));
    }
    // An empty root adds nothing, so the target stays /usr/bin/ with its leading slash.
    ScopedEnv emptyRoot("PKM_ROOT_FS", "");
    EXPECT_EQ(packageMappings("a.b", "KEY", "org", "app", MappingKind::Installed).front().target(), "/usr/bin/");
}

TEST(PackageMappings, OrganisationRowsNeedTheirNames)
{
    // vendor-common needs the organisation and the key id, common needs the organisation and the
    // application. An empty string counts as absent, just like nullopt.
    const struct {
        const char *name;
        std::string keyId;
        std::optional<std::string> orgName, appName;
        std::vector<std::string> lastSources;
    } cases[] = {
        {"all given", "KEY", "org", "app", {"trusted-sources", "vendor-common", "common"}},
        {"no key id", "", "org", "app", {"qca-plugins", "trusted-sources", "common"}},
        {"no application", "KEY", "org", std::nullopt, {"qca-plugins", "trusted-sources", "vendor-common"}},
        {"empty application", "KEY", "org", "", {"qca-plugins", "trusted-sources", "vendor-common"}},
        {"no organisation", "KEY", std::nullopt, "app", {"p11-kit-modules", "qca-plugins", "trusted-sources"}},
        {"empty organisation", "KEY", "", "app", {"p11-kit-modules", "qca-plugins", "trusted-sources"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sources = sourcesOf(packageMappings("a.b", c.keyId, c.orgName, c.appName, MappingKind::Installed));
        EXPECT_EQ(std::vector<std::string>(sources.end() - 3, sources.end()), c.lastSources);
    }
}

TEST(PackageMappings, PayloadPathsTranslateByTheFirstMatchingRow)
{
    // A row matches whole path components: /usr/bins/foo is not under /usr/bin/ and merely loses
    // its leading slash. /usr/share/common/org/app/f lies under two targets, and vendor-common
    // wins over common because its row comes first.
    const auto rows = packageMappings("a.b", "KEY", "org", "app", MappingKind::Payload);
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"/usr/bin", "bin"},
        {"/usr/bin/", "bin"},
        {"/usr/bin/foo", "bin/foo"},
        {"/usr/bin/sub/x", "bin/sub/x"},
        {"/usr/bins/foo", "usr/bins/foo"},
        {"/usr/lib64/qt5/qml/M/x.qml", "qt5/qml/M/x.qml"},
        {"/usr/lib/3rdparty/a.b/lib.so", "3rdparty/lib.so"},
        {"/usr/share/a.b/f", "data/f"},
        {"/usr/share/icons/hicolor/86x86/apps/x.png", "icons/hicolor/86x86/apps/x.png"},
        {"/usr/share/common/org/app/f", "vendor-common/app/f"},
        {"/etc/other.conf", "etc/other.conf"},
        {"relative/path", "relative/path"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mapPackagePath(c.path, rows), c.expected) << c.path;
    EXPECT_EQ(mapPackagePath("/usr/bin/foo", {}), "usr/bin/foo");
}
