/*
 * Builds the table that ties a package's own directories to system directories, and looks payload
 * paths up in it. The fixed rows come first, then those that need an organisation name, and for
 * payloads the /usr/lib64/ twins at the end. A lookup walks the table in that order and stops at
 * the first target that equals the path or begins it, so the order of rows is part of the result.
 */
#include "package/PackageMappings.h"

#include "foundation/Fs.h"

namespace Core::PKM {
namespace {

constexpr std::string_view kLib = "/usr/lib/";
constexpr std::string_view kLib64 = "/usr/lib64/";
constexpr int kIconSizes[] = {86, 108, 128, 172};

std::string withTrailingSlash(std::string text)
{
    // The empty test comes first because back() on an empty string is undefined; an empty text
    // becomes "/".
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

std::string rootOf(MappingKind kind)
{
    // Both results end with "/", because the rows append targets such as "usr/bin/" without a
    // leading one.
    return kind == MappingKind::Installed ? withTrailingSlash(Common::Fs::rootFsPath().string()) : "/";
}

bool isGiven(const std::optional<std::string> &name)
{
    // An empty name counts as absent, as it would put a doubled slash into a target.
    return name && !name->empty();
}

void appendFixedRows(std::vector<Mapping> &rows, const std::string &root, const std::string &id)
{
    rows.emplace_back("bin", root + "usr/bin/", 0, 0);
    rows.emplace_back("connman/plugin", root + "usr/lib/connman/plugins-vpn/", 1, 0);
    rows.emplace_back("qt5/qml", root + "usr/lib/qt5/qml/", 0, 0);
    rows.emplace_back("3rdparty", root + "usr/lib/3rdparty/" + id + "/", 1, 1);
    rows.emplace_back("data", root + "usr/share/" + id + "/", 0, 1);
    rows.emplace_back("manifest", root + "usr/share/applications/", 0, 0);
    // Size 86 ties "icons/hicolor/86x86/apps" to "usr/share/icons/hicolor/86x86/apps/" below the
    // root.
    for (const int size : kIconSizes) {
        const std::string icons = "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        rows.emplace_back(icons, root + "usr/share/" + icons + "/", 0, 0);
    }
    rows.emplace_back("kestrane-vpn", root + "usr/share/kestrane-vpn/", 1, 0);
    rows.emplace_back("av-launcher", root + "etc/av-launcher/", 0, 0);
    rows.emplace_back("connman/config", root + "etc/connman/vpn-plugin/", 1, 0);
    rows.emplace_back("seald", root + "etc/seald/config.d/", 0, 0);
    rows.emplace_back("kcapi/qca_talvor_pkcs11", root + "etc/kcapi/qca_talvor_pkcs11/", 0, 0);
    rows.emplace_back("libexec", root + "usr/libexec/" + id + "/", 0, 1);
    rows.emplace_back("p11-kit-modules", root + "opt/extension/p11-kit-modules/", 0, 0);
    rows.emplace_back("qca-plugins", root + "opt/extension/qca-plugins/", 0, 0);
    rows.emplace_back("trusted-sources", root + "etc/trusted-sources/", 0, 0);
}

// Installed vendor files are kept apart per developer key, so two developers of one organisation
// never share them; payloads name them without the key.
void appendOrganisationRows(std::vector<Mapping> &rows, const std::string &root, const std::string &keyId,
                            const std::string &orgName, const std::optional<std::string> &appName, MappingKind kind)
{
    const std::string common = root + "usr/share/common/" + orgName + "/";
    if (!keyId.empty())
        rows.emplace_back("vendor-common", kind == MappingKind::Installed ? common + keyId + "/" : common, 1, 0);
    if (isGiven(appName))
        rows.emplace_back("common", common + *appName + "/", 0, 1);
}

// Payloads built for 64-bit platforms name library directories under /usr/lib64/.
void appendLib64Twins(std::vector<Mapping> &rows)
{
    // Taken before the loop appends, so that twins are not visited themselves.
    const size_t count = rows.size();
    // A row gains at most one twin, so this room suffices and references into the vector stay
    // valid while rows are added.
    rows.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        const std::string &target = rows[i].target();
        // The slash that ends kLib keeps "/usr/libexec/" out.
        if (!target.starts_with(kLib))
            continue;
        // "/usr/lib/qt5/qml/" becomes "/usr/lib64/qt5/qml/", with the same source and types.
        std::string twin = std::string(kLib64) + target.substr(kLib.size());
        rows.emplace_back(rows[i].source(), std::move(twin), rows[i].sourceType(), rows[i].targetType());
    }
}

} // namespace

std::vector<Mapping> packageMappings(const std::string &id, const std::string &keyId,
                                     const std::optional<std::string> &orgName,
                                     const std::optional<std::string> &appName, MappingKind kind)
{
    const std::string root = rootOf(kind);
    std::vector<Mapping> rows;
    appendFixedRows(rows, root, id);
    if (isGiven(orgName))
        appendOrganisationRows(rows, root, keyId, *orgName, appName, kind);
    if (kind == MappingKind::Payload)
        appendLib64Twins(rows);
    return rows;
}

std::filesystem::path mapPackagePath(const std::string &path, const std::vector<Mapping> &mappings)
{
    // Lets a directory named without its slash match: "/usr/bin" is probed as "/usr/bin/" and
    // gives "bin".
    const std::string probe = withTrailingSlash(path);
    for (const auto &mapping : mappings) {
        const std::string &target = mapping.target();
        if (probe == target)
            return mapping.source();
        if (path.starts_with(target))
            return std::filesystem::path(mapping.source()) / path.substr(target.size());
    }
    return Common::Fs::relativePath(path);
}

} // namespace Core::PKM
