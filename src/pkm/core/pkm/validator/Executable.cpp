/*
 * Checks a package's executables and shared libraries in two stages. For each accepted file,
 * validate() opens an ELF reader and examines format, location and embedded QML imports, plus
 * libraries, search path and symbols for the main binary. What it learns is kept as flags in the
 * logger, and finish() turns them into messages about the package as a whole. So finish() must run
 * after the last validate(), since a missing binary or search path can only be known then.
 */
#include "validator/Executable.h"

#include "foundation/Fs.h"
#include "validator/EmbeddedQmlImports.h"
#include "validator/messages/BinaryMessages.h"
#include "validator/messages/ImportsMessages.h"

#include <algorithm>
#include <cctype>
#include <elf.h>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

namespace Validator {
namespace {

// The main binary is looked up under this fixed directory, whatever the profile says.
const std::string kMainBinaryDirectory = "/usr/bin/";
// Must be spelled as EmbeddedQmlImports::scan() builds its keys: module, one space, version.
const std::string kKvardaImport = "Kestrane.Kvarda 1.0";

// The values are handed to the logger as message numbers within Messages::binary, so changing one
// changes which message is reported.
enum BinaryMessage : unsigned {
    NoLibcStartMain = 0,
    NoMainSymbol = 1,
    MainSymbolRequired = 2,
    RpathEmpty = 3,
    RpathNotAllowed = 4,
    RpathMissing = 5,
    MainBinaryForbidden = 6,
    MainBinaryMissing = 7,
    NoarchWithElf = 9,
    WrongFormat = 10,
    WrongLocation = 11,
    MainBinaryNotExecutable = 12,
    LibraryUnstable = 13,
    LibraryNotAllowed = 14,
};

constexpr unsigned kImportNotInRules = 2;

bool isOwnerExecutable(const std::string &path)
{
    return Common::Fs::hasPermissions(path, std::filesystem::perms::owner_exec);
}

// "libfoo.so" gives "foo" and "libfoo.so.1" gives "foo.so.1": the folder name under which a QML
// plug-in keeps its library.
std::string pluginStem(const std::string &library)
{
    std::string stem = library;
    if (stem.size() > 2 && stem.starts_with("lib"))
        stem.erase(0, 3);
    if (stem.size() >= 3 && stem.ends_with(".so"))
        stem.erase(stem.size() - 3);
    return stem;
}

std::string trimmed(const std::string &text)
{
    // The cast matters because std::isspace is undefined for negative char values, which bytes
    // above 0x7F can be.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // In blank text the forward search stops at the end and the backward one at the beginning, so
    // first < last fails and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

} // namespace

Executable::Executable(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

// The main binary is accepted whatever its mode, so that one lacking the execute bit is still
// examined and finish() can report it. For other paths m_writtenPermissions decides when it is
// set, and the local file's mode only otherwise.
bool Executable::accepts(const std::string &packagePath, const std::string &localFile)
{
    if (packagePath == kMainBinaryDirectory + m_meta->name())
        return true;
    if (m_writtenPermissions)
        return (*m_writtenPermissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    return isOwnerExecutable(localFile);
}

void Executable::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    m_reader = createElfReader(m_localFile.c_str());
    // Empty when the file cannot be read or is not a usable ELF file. The checks below dereference
    // m_reader, so they must not be reached then. A script in the main binary's place ends here
    // too, without setting MainBinarySeen.
    if (!m_reader) {
        m_logger->log<Messages::binary>(WrongFormat, {m_packagePath});
        return;
    }
    if (isMainBinary())
        checkMainBinary();
    // The location matters only for a supported, executable file; the import scan runs in either
    // case.
    if (checkElfFormat())
        checkExecutableLocation();
    checkEmbeddedQmlImports();
}

void Executable::finish()
{
    if (m_config->profileName() == "pwa")
        return;
    const bool qmlOnly = m_logger->getFlag(Logger::QmlOnlyApplication);
    const bool mainBinarySeen = m_logger->getFlag(Logger::MainBinarySeen);
    if (mainBinarySeen && qmlOnly)
        m_logger->log<Messages::binary>(MainBinaryForbidden);
    if (!qmlOnly && !mainBinarySeen)
        m_logger->log<Messages::binary>(MainBinaryMissing);
    if (!qmlOnly && !m_logger->getFlag(Logger::MainBinaryExecutable))
        m_logger->log<Messages::binary>(MainBinaryNotExecutable);
    // The symbol flags are set only while examining the main binary, so without one these messages
    // would just repeat that it is missing.
    if (mainBinarySeen && !m_logger->getFlag(Logger::LibcStartMainSymbol))
        m_logger->log<Messages::binary>(NoLibcStartMain);
    if (mainBinarySeen && !m_logger->getFlag(Logger::MainSymbol)) {
        // Without symbols nothing can be told about main(); a toolkit application needs it.
        const bool required = m_logger->getFlag(Logger::OtherSymbol) && m_logger->getFlag(Logger::KvardaImported);
        m_logger->log<Messages::binary>(required ? MainSymbolRequired : NoMainSymbol);
    }
    if (qmlOnly)
        return;
    const bool rpathPresent = m_logger->getFlag(Logger::RpathPresent);
    // Settles RpathValid for the test below. With no path and a shipped library in use, both
    // RpathEmpty and RpathMissing are reported; with no such library, RpathEmpty alone.
    if (!rpathPresent) {
        // With no search path at all, it is acceptable only while no shipped library needs one.
        m_logger->setFlag(Logger::RpathValid, !m_logger->getFlag(Logger::RpathRequired));
        m_logger->log<Messages::binary>(RpathEmpty);
    }
    if (!m_logger->getFlag(Logger::RpathValid))
        m_logger->log<Messages::binary>(rpathPresent ? RpathNotAllowed : RpathMissing);
}

// Compares with the profile's directory, while accepts() uses the fixed one.
bool Executable::isMainBinary() const
{
    return m_packagePath == m_config->binaryDirectory() + m_meta->name();
}

void Executable::checkMainBinary()
{
    m_logger->setFlag(Logger::MainBinarySeen, true);
    checkLibraries();
    checkRpath();
    checkElfTabs();
}

// Sorts the needed libraries that are not on the allowed list into three outcomes: unstable or
// deprecated ones are reported even if the package ships them, shipped ones only make a search
// path necessary, and the rest are reported as not allowed.
void Executable::checkLibraries() const
{
    std::vector<std::string> unlisted;
    m_reader->forEachDynamicEntry([&](const ElfDynamicSection &entry) {
        if (entry.tag == DT_NEEDED && !m_config->allowedLibraries().matches(entry.value))
            unlisted.push_back(entry.value);
        // Returning false keeps the walk going, so that all needed libraries are collected.
        return false;
    });

    std::vector<std::pair<std::string, unsigned>> problems;
    for (const auto &library : unlisted) {
        if (m_config->unstableLibraries().matches(library) || m_config->deprecatedLibraries().matches(library))
            problems.emplace_back(library, LibraryUnstable);
    }
    // Each problem so far came from one element of unlisted, so the search cannot fail, and a name
    // listed twice is erased twice.
    for (const auto &problem : problems)
        unlisted.erase(std::find(unlisted.begin(), unlisted.end(), problem.first));
    // std::unique drops only neighbouring duplicates, hence the sort first.
    std::sort(unlisted.begin(), unlisted.end());
    unlisted.erase(std::unique(unlisted.begin(), unlisted.end()), unlisted.end());

    for (const auto &library : unlisted) {
        bool shipped = false;
        for (const auto &file : m_meta->files()) {
            if (isPackagedLibrary(library, file.path)) {
                // Read by finish(): a library in the package's own directories makes an absent
                // search path an error.
                m_logger->setFlag(Logger::RpathRequired, true);
                shipped = true;
            }
        }
        if (!shipped)
            problems.emplace_back(library, LibraryNotAllowed);
    }
    for (const auto &[library, message] : problems)
        m_logger->log<Messages::binary>(message, {library});
}

// An empty path leaves both flags alone, and finish() then decides. Otherwise the path is split at
// colons and one entry outside the allowed directories spoils it: "/usr/lib:/opt/x" sets
// RpathPresent but not RpathValid.
void Executable::checkRpath()
{
    const std::string &rpath = m_reader->rpath();
    if (rpath.empty())
        return;
    m_logger->setFlag(Logger::RpathPresent, true);
    std::istringstream pieces(rpath);
    bool allAllowed = true;
    for (std::string piece; std::getline(pieces, piece, ':');) {
        piece = trimmed(piece);
        if (!piece.empty() && !isAllowedRpathEntry(piece))
            allAllowed = false;
    }
    if (allAllowed)
        m_logger->setFlag(Logger::RpathValid, true);
}

// Records which symbol names occur. Flags are only ever raised here, and finish() weighs them
// together once the KvardaImported flag is known as well.
void Executable::checkElfTabs() const
{
    bool libcStartMain = false;
    bool main = false;
    bool other = false;
    m_reader->forEachSymbol([&](const ElfSymbol &symbol) {
        if (symbol.name == "__libc_start_main")
            libcStartMain = true;
        else if (symbol.name == "main")
            main = true;
        else
            other = true;
        return false;
    });
    if (libcStartMain)
        m_logger->setFlag(Logger::LibcStartMainSymbol, true);
    if (main)
        m_logger->setFlag(Logger::MainSymbol, true);
    if (other)
        m_logger->setFlag(Logger::OtherSymbol, true);
}

// The result tells whether the location check applies, not whether the format is good: a supported
// file without the owner's execute bit also gives false. For a main binary this leaves
// MainBinaryExecutable unset, which finish() reports.
bool Executable::checkElfFormat()
{
    if (!m_reader->isSupported()) {
        m_logger->log<Messages::binary>(WrongFormat, {m_packagePath});
        return false;
    }
    m_logger->setFlag(Logger::ElfFileSeen, true);
    if (m_meta->arch() == "noarch")
        m_logger->log<Messages::binary>(NoarchWithElf);
    return isOwnerExecutable(m_localFile);
}

void Executable::checkExecutableLocation()
{
    const std::string &name = m_meta->name();
    if (m_packagePath.find(m_config->binaryDirectory() + name) != std::string::npos) {
        m_logger->setFlag(Logger::MainBinaryExecutable, true);
        return;
    }
    // The closing slash keeps a directory such as "app2" from passing for package "app".
    if (m_packagePath.starts_with(m_config->libexecDirectory() + name + "/"))
        return;
    // Looks for ".so" anywhere in the path, so versioned names like "libfoo.so.1" count as
    // libraries too.
    if (m_packagePath.find(".so") != std::string::npos)
        return;
    m_logger->log<Messages::binary>(WrongLocation, {m_packagePath});
}

// Runs for libraries as well as the main binary, so an import in any examined file can set
// KvardaImported. The scan returns a set, so an import is reported once per file however often it
// occurs.
void Executable::checkEmbeddedQmlImports()
{
    const auto imports = EmbeddedQmlImports::scan(m_reader->rodata());
    if (imports.contains(kKvardaImport))
        m_logger->setFlag(Logger::KvardaImported, true);
    for (const auto &import : imports) {
        if (!m_config->allowedQmlImports().matches(import))
            m_logger->log<Messages::imports>(kImportNotInRules, {import});
    }
}

// Compares whole paths, so a library in another subdirectory does not count as shipped. For
// "libfoo.so" the plug-in candidates end in "qmlplugins/foo/libfoo.so".
bool Executable::isPackagedLibrary(const std::string &library, const std::string &path) const
{
    const std::string &name = m_meta->name();
    const std::string shared = m_config->dataDirectory() + name + "/";
    const std::string thirdParty = "/usr/lib/3rdparty/" + name + "/";
    const std::string plugin = pluginStem(library) + "/" + library;
    const std::string candidates[] = {
        shared + "lib/" + library,
        shared + "libs/" + library,
        shared + "lib/qmlplugins/" + plugin,
        shared + "libs/qmlplugins/" + plugin,
        thirdParty + library,
        thirdParty + "lib/" + library,
        thirdParty + "qmlplugins/" + plugin,
        thirdParty + "lib/qmlplugins/" + plugin,
    };
    return std::find(std::begin(candidates), std::end(candidates), path) != std::end(candidates);
}

// "$ORIGIN" is compared as literal text, not expanded. The loader replaces it with the binary's
// directory, so from /usr/bin the first entry leads to the same place as the second.
bool Executable::isAllowedRpathEntry(const std::string &entry) const
{
    const std::string &name = m_meta->name();
    const std::string directories[] = {
        "$ORIGIN/../share/" + name + "/lib",
        "/usr/share/" + name + "/lib",
        "/usr/share/" + name + "/libs",
        "/usr/lib/3rdparty/" + name,
        "/usr/lib",
        "/usr/lib64",
    };
    return std::any_of(std::begin(directories), std::end(directories),
                       [&](const std::string &directory) { return isPathWithin(entry, directory); });
}

bool Executable::isPathWithin(const std::string &path, const std::string &directory)
{
    // The added slash makes the match end at a path component: "/usr/lib/x" lies within
    // "/usr/lib", but "/usr/lib64" does not, which is why the caller lists it separately.
    return path == directory || path.starts_with(directory + "/");
}

} // namespace Validator
