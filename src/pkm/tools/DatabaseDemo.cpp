// Takes a hand-made package through the package database under the current root file system
// ("PKM_ROOT_FS"): install of 1.0-1, a staged and completed upgrade to 1.0-2 and the removal,
// printing the links, mappings, metadata and registry records at each step.

#include "foundation/Fs.h"
#include "configuration/Configuration.h"
#include "database/DatabasePathResolver.h"
#include "database/FSDatabase.h"
#include "database/PathListFile.h"
#include "database/Registry.h"
#include "database/SealdResourceFile.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <map>

namespace fs = std::filesystem;
using namespace Core::PKM;

namespace {

const std::string kId = "ru.example.notes";
const std::string kKeyId = "0A1B2C3D";
// Passed with both 1.0-1 and 1.0-2, so the two versions carry the same key id, which the registry
// records name as well.
const PackageRecord kRecord = {{"certificate.id", kKeyId}, {"certificate.subgroup", "regular"}};

void heading(const std::string &text)
{
    std::cout << "\n" << text << "\n";
}

void show(const std::string &label, const std::string &value)
{
    std::cout << "  " << label << ": " << value << "\n";
}

// A file that cannot be opened gives an empty string, not an error, because the stream iterators
// are at their end from the start.
std::string readFile(const fs::path &file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Without a newline find returns npos, and substr then takes the whole text.
std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// What an extraction leaves in the temporary directory: a program, data, a desktop file, the
// manifest and an integrity-daemon configuration.
ExtractedPackage handMadePackage(const Core::IConfiguration &configuration, const std::string &version)
{
    const fs::path directory = configuration.pkmTempDirectory() / Common::Fs::uniquePath(kId + ".%%%%%%");
    const std::map<std::string, std::string> files = {
        {"bin/" + kId, "#!/bin/sh\necho notes " + version + "\n"},
        {"data/notes.conf", "version=" + version + "\n"},
        {"manifest/" + kId + ".desktop", "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + kId + "\n"},
        {"manifest.json", "{\"id\": \"" + kId + "\"}\n"},
        {"seald/" + kId + ".json", "{\"protect\": [\"/usr/share/common/ru.example/notes/\"]}\n"},
    };
    for (const auto &[path, content] : files) {
        // An ofstream creates the file but not its folders, so the parent must exist first; the
        // unnamed stream is flushed and closed at the end of its statement.
        Common::Fs::createDirectories((directory / path).parent_path());
        std::ofstream(directory / path) << content;
    }
    return {directory, kId, version, std::string("ru.example"), std::string("notes")};
}

// A link that does not exist gives no line, so the output at each stage lists just the links
// present then.
void showLinks(const IDatabasePathResolver &resolver)
{
    for (const auto &link : {resolver.packageCurrentDirectory(kId), resolver.packageNextDirectory(kId)}) {
        if (Common::Fs::isSymlink(link))
            show(link.filename().string(), Common::Fs::readSymlink(link).string());
    }
}

// Reads the list through the current package directory, so the upgrade calls this after completion
// and not while 1.0-2 is merely staged.
void showMappings(const IDatabasePathResolver &resolver)
{
    const fs::path list = resolver.packageMappingListFile(kId, UsingPackageDirectory::Current);
    std::cout << "  mappings (" << list.string() << "):\n";
    const PathListFile mappings(list);
    for (const auto &mapping : mappings.paths())
        std::cout << "    " << mapping.string() << " -> " << Common::Fs::readSymlink(mapping).string() << "\n";
}

void showRegistry(const Registry &registry)
{
    std::cout << "  registry:\n";
    registry.foreachRecord([](const RegistryRecord &record) { std::cout << "    " << record.toLine() << "\n"; });
}

// Called after the matching database call has returned: if that call throws, the exception goes on
// to main and no record of the event is written.
void record(const Registry &registry, RegistryEvent event)
{
    registry.writeRecord(
        RegistryRecord(event, RegistryRecord::secondsSinceEpoch(RegistryRecord::now()), kId, kKeyId, {}));
}

void install(FSDatabase &database, const Core::IConfiguration &configuration, const IDatabasePathResolver &resolver,
             const Registry &registry)
{
    heading("Install " + kId + " 1.0-1");
    database.addPackage(handMadePackage(configuration, "1.0-1"), kRecord);
    // Takes the metadata from the database and not from kRecord, so the package must have been
    // added before.
    generateSealdResourceFile(database.getPackage(kId), resolver);
    record(registry, RegistryEvent::Install);
    showLinks(resolver);
    showMappings(resolver);
    std::cout << "  talvor.pkg:\n" << readFile(resolver.packageTalvorPkgFile(kId, UsingPackageDirectory::Current));
    show("seald.json",
         firstLine(readFile(resolver.packageTalvorResourcesSealdFile(kId, UsingPackageDirectory::Current))));
    showRegistry(registry);
}

void upgrade(FSDatabase &database, const Core::IConfiguration &configuration, const IDatabasePathResolver &resolver,
             const Registry &registry)
{
    heading("Stage the upgrade to 1.0-2");
    // Asked before the new version is added, so the comparison is against the installed 1.0-1.
    show("is 1.0-2 newer", database.isNewerVersion(kId, "1.0-2") ? "yes" : "no");
    database.addPackageVersion(handMadePackage(configuration, "1.0-2"), kRecord);
    showLinks(resolver);
    show("recorded version", database.getPackage(kId).at("general.version"));

    heading("Complete the upgrade");
    database.completePackageUpgrade(kId);
    // Generated again from the metadata read after completion, since the earlier call used that of
    // 1.0-1.
    generateSealdResourceFile(database.getPackage(kId), resolver);
    record(registry, RegistryEvent::Upgrade);
    showLinks(resolver);
    show("1.0-1 still on disk", Common::Fs::exists(resolver.packageVersionedDirectory(kId, "1.0-1")) ? "yes" : "no");
    showMappings(resolver);
    showRegistry(registry);
}

void remove(FSDatabase &database, const IDatabasePathResolver &resolver, const Registry &registry)
{
    heading("Remove " + kId);
    database.removePackage(kId);
    // The record is built from kId and kKeyId, so writing it needs nothing from the removed
    // package.
    record(registry, RegistryEvent::Remove);
    show("installed", database.isPackageInstalled(kId) ? "yes" : "no");
    show("base directory left", Common::Fs::exists(resolver.packageBaseDirectory(kId)) ? "yes" : "no");
    // isSymlink examines the link itself, so a link left behind with its target gone would still
    // show; "usr/bin" is relative because appending an absolute path would drop the root.
    show("program link left", Common::Fs::isSymlink(Common::Fs::rootFsPath() / "usr/bin" / kId) ? "yes" : "no");
    showRegistry(registry);
}

} // namespace

// The steps build on each other: the upgrade needs 1.0-1 installed and the removal needs the
// package present. An exception skips the steps after it and ends with exit code 1, leaving what
// was done so far in place.
int main()
{
    try {
        const Core::Configuration configuration;
        const DatabasePathResolver resolver(configuration);
        FSDatabase database(configuration, resolver);
        const Registry registry;
        install(database, configuration, resolver, registry);
        upgrade(database, configuration, resolver, registry);
        remove(database, resolver, registry);
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "pkm-database-demo: " << e.what() << "\n";
        return 1;
    }
}
