// Shows where the package manager keeps things under the current root file system
// ("PKM_ROOT_FS"): its configured locations, the database paths of a sample package and how
// payload paths map into the package and into the system.

#include "foundation/Fs.h"
#include "configuration/Configuration.h"
#include "database/DatabasePathResolver.h"
#include "package/PackageMappings.h"

#include <exception>
#include <iomanip>
#include <iostream>

namespace fs = std::filesystem;
using namespace Core::PKM;

namespace {

const std::string kId = "ru.example.notes";
const std::string kVersion = "1.2-3";
const std::string kOrgName = "ru.example";
const std::string kAppName = "notes";
const std::string kKeyId = "0A1B2C3D";

void heading(const std::string &text)
{
    std::cout << "\n" << text << "\n";
}

// setw pads the label alone, to 28 columns; the longest one used here, "prev link (while
// upgrading)", has 27 characters, so at least one space stands before the value. A label of 28 or
// more would run into it.
void row(const std::string &label, const std::string &value)
{
    std::cout << "  " << std::left << std::setw(28) << label << value << "\n";
}

void showConfiguration(const Core::IConfiguration &configuration)
{
    heading("Configuration (root file system " + Common::Fs::rootFsPath().string() + ")");
    row("database directory", configuration.pkmDatabaseDirectory());
    row("temporary directory", configuration.pkmTempDirectory());
    row("hook directory", configuration.pkmHookDirectory());
    row("trusted-sources database", configuration.trustedSourcesDatabasePath());
}

void showLayout(const IDatabasePathResolver &resolver)
{
    const auto current = UsingPackageDirectory::Current;
    heading("Database layout of " + kId + " " + kVersion);
    row("base directory", resolver.packageBaseDirectory(kId));
    row("version directory", resolver.packageVersionedDirectory(kId, kVersion));
    row("current link", resolver.packageCurrentDirectory(kId));
    row("next link (staged upgrade)", resolver.packageNextDirectory(kId));
    row("prev link (while upgrading)", resolver.packagePrevDirectory(kId));
    // The metadata file is asked for twice, by version and through the current link, as the
    // resolver takes either.
    row("metadata file", resolver.packageTalvorPkgFile(kId, kVersion));
    row("metadata file via current", resolver.packageTalvorPkgFile(kId, current));
    row("manifest via current", resolver.packageManifestFile(kId, current));
    row("resources via current", resolver.packageTalvorResourcesDirectory(kId, current));
    row("seald file via current", resolver.packageTalvorResourcesSealdFile(kId, current));
    row("mapping list via current", resolver.packageMappingListFile(kId, current));
    row("generated dirs via current", resolver.packageGeneratedDirListFile(kId, current));
}

// Where the installed view places a package-relative path: the first row whose source holds it.
std::string installedPathOf(const fs::path &packagePath, const std::vector<Mapping> &installed)
{
    // The order of the rows matters: when two sources both contain the path, the earlier one
    // decides.
    for (const auto &mapping : installed) {
        const fs::path source = mapping.source();
        const fs::path rest = packagePath.lexically_relative(source);
        // lexically_relative works on the text alone and needs no files. With the source "data",
        // "data/a/b" gives "a/b" and matches, while "bin/x" gives "../bin/x" and does not; the
        // result is empty when no relative path can be formed. Comparing the first component as a
        // whole keeps a name such as "..x" from counting as outside.
        if (!rest.empty() && *rest.begin() != "..")
            return (fs::path(mapping.target()) / (rest == "." ? fs::path() : rest)).string();
    }
    return "(stays inside the package)";
}

// Follows each sample path in two stages: the payload mappings turn it into a package-relative
// path, and the installed mappings turn that into the place where the system sees it. The
// installed path is thus worked out from the mapped path and not from the original one.
void showMappings(const IDatabasePathResolver &resolver)
{
    const auto payload = packageMappings(kId, kKeyId, kOrgName, kAppName, MappingKind::Payload);
    const auto installed = packageMappings(kId, kKeyId, kOrgName, kAppName, MappingKind::Installed);
    heading("Mapping of payload paths (organisation " + kOrgName + ", application " + kAppName + ", key id " + kKeyId +
            ")");
    const char *payloadPaths[] = {"/usr/bin/ru.example.notes",
                                  "/usr/share/applications/ru.example.notes.desktop",
                                  "/usr/share/icons/hicolor/86x86/apps/ru.example.notes.png",
                                  "/usr/share/ru.example.notes/qml/main.qml",
                                  "/usr/lib64/qt5/qml/Notes/qmldir",
                                  "/usr/share/common/ru.example/notes/shared.conf",
                                  "/etc/unmapped.conf"};
    for (const char *path : payloadPaths) {
        const fs::path packagePath = mapPackagePath(path, payload);
        std::cout << "  " << path << "\n";
        // Needs a relative packagePath, since appending an absolute path would discard the current
        // directory on the left.
        row("  in the package", (resolver.packageCurrentDirectory(kId) / packagePath).string());
        row("  visible in the system at", installedPathOf(packagePath, installed));
    }
}

} // namespace

// The resolver is built from the configuration, which is declared first and so is destroyed after
// it. An exception goes to standard error and gives exit code 1; the output printed before it
// remains.
int main()
{
    try {
        const Core::Configuration configuration;
        const DatabasePathResolver resolver(configuration);
        showConfiguration(configuration);
        showLayout(resolver);
        showMappings(resolver);
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "pkm-layout-demo: " << e.what() << "\n";
        return 1;
    }
}
