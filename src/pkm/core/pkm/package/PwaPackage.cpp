/*
 * Lays out a web application's package in a temporary directory, from the user's icon and data
 * files and a generated desktop file. extract opens the icons and lists the data first, describes
 * the expected files to the validators, and only then writes. Each file goes through the same
 * steps: create its folder, fill it, set the application id attribute, validate. The place on disk
 * and the install path differ, so the content validator is given both.
 */
#include "package/PwaPackage.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "package/PackageMappings.h"
#include "validator/Config.h"
#include "validator/ContentValidator.h"
#include "validator/MetaValidator.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"
#include "validator/ValidationGuard.h"

#include <fstream>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

constexpr const char *ApplicationIdAttribute = "security.appid";
// How every file of a web application is listed to the validators: a regular file of root's.
constexpr uint16_t RegularFileMode = 0100000;

[[noreturn]] void failValidation(const std::string &message)
{
    throw Common::Error(Common::ErrorCode::BadPackageContent, message);
}

// A true result from the validator means that the file is refused, which ends the extraction with
// an exception.
void validate(Validator::ContentValidator &validator, const fs::path &installPath, const fs::path &file)
{
    if (Validator::guardValidation([&] { return validator.validateFile(installPath.string(), file.string()); }))
        failValidation("PWA package content validation failed");
}

} // namespace

PwaPackage::PwaPackage(std::string id, std::string version, std::string architecture, PackageDeveloper developer,
                       PackageSource source, std::optional<std::string> orgname, std::optional<std::string> appname,
                       std::string desktopEntry, fs::path dataDirectoryPath, Icons icons, uint32_t callerUid)
    : Package(std::move(id), std::move(version), std::move(architecture), std::move(developer), std::move(source),
              std::move(orgname), std::move(appname))
    , m_desktopEntry(std::move(desktopEntry))
    , m_dataDirectoryPath(std::move(dataDirectoryPath))
    , m_icons(std::move(icons))
    , m_callerUid(callerUid)
{
}

fs::path PwaPackage::desktopInstallPath() const
{
    return fs::path("/usr/share/applications") / (id() + ".desktop");
}

fs::path PwaPackage::iconInstallPath(const std::string &sizeKey) const
{
    return fs::path("/usr/share/icons/hicolor") / sizeKey / "apps" / (id() + ".png");
}

// relativePath must be relative: joined with an absolute path, operator/ drops everything before
// it. For id "a.b" and "img/x.png" the result is /usr/share/a.b/img/x.png.
fs::path PwaPackage::dataInstallPath(const fs::path &relativePath) const
{
    return fs::path("/usr/share") / id() / relativePath;
}

ExtractedPackage PwaPackage::extract(const fs::path &tempDirectory, const fs::path &) const
{
    PwaSourceFiles sources(m_callerUid);
    const auto icons = openIcons(sources);
    const auto dataEntries = sources.listData(m_dataDirectoryPath);
    // Made from the same opened icons and the same listing as the copying below, so the files
    // announced are the ones written.
    const auto meta = makeRpmMeta(icons, dataEntries);

    // Every web application is judged by the web-application rules, whoever its developer is.
    const auto config =
        Validator::guardValidation([] { return Validator::Config(Validator::Profile::fromName("pwa")); });
    auto metaValidator = Validator::guardValidation([&] { return Validator::MetaValidator(config, meta); });
    auto contentValidator = Validator::guardValidation([&] {
        Validator::ContentValidator validator(config, meta);
        validator.setRootPath(tempDirectory.string());
        validator.setMappings(packageMappings(id(), developer().keyId(), orgname(), appname(), MappingKind::Payload));
        return validator;
    });
    // Checked before the first package file is written, so a refusal here costs no copying.
    if (Validator::guardValidation([&] { return metaValidator.validate(); }))
        failValidation("PWA package meta validation failed");

    extractIcons(tempDirectory, icons, contentValidator);
    extractDesktopFile(tempDirectory, contentValidator);
    extractDataEntries(tempDirectory, sources, dataEntries, contentValidator);
    // Comes after the last file, for a verdict on the content as a whole; it can still refuse a
    // package whose files each passed.
    if (Validator::guardValidation([&] { return contentValidator.finish(); }))
        failValidation("PWA package content validation failed");
    return ExtractedPackage(tempDirectory, id(), version(), orgname(), appname());
}

// Icons stay open from here until extractIcons copies them, so the file that was opened is the one
// copied even if its path is replaced meanwhile. An icon without a file stays in the list, so that
// its skipping can be logged.
std::vector<PwaPackage::OpenedIcon> PwaPackage::openIcons(const PwaSourceFiles &sources) const
{
    std::vector<OpenedIcon> icons;
    for (const auto &[sizeKey, source] : m_icons)
        icons.push_back({sizeKey, source, sources.openIcon(source)});
    return icons;
}

// Lists the desktop file, then each icon with an open file and each plain data entry, by the same
// tests with which the extraction skips the rest. With two icons, one of them not opened, and
// three plain data files, that makes 1 + 1 + 3 = 5 paths.
Validator::RpmMeta PwaPackage::makeRpmMeta(const std::vector<OpenedIcon> &icons,
                                           const std::vector<PwaSourceFiles::DataEntry> &dataEntries) const
{
    std::vector<std::string> paths = {desktopInstallPath().string()};
    for (const auto &icon : icons) {
        if (icon.file)
            paths.push_back(iconInstallPath(icon.sizeKey).string());
    }
    for (const auto &entry : dataEntries) {
        if (entry.plain)
            paths.push_back(dataInstallPath(entry.relative).string());
    }
    std::vector<Validator::FileInfo> files;
    // Built before the return statement moves paths away.
    for (const auto &path : paths)
        files.push_back({RegularFileMode, path, "", "root", "root"});
    return Validator::RpmMeta(id(), architecture(), std::move(paths), std::move(files));
}

void PwaPackage::extractIcons(const fs::path &directory, const std::vector<OpenedIcon> &icons,
                              Validator::ContentValidator &validator) const
{
    for (const auto &icon : icons) {
        if (!icon.file) {
            Common::Log(Common::LogLevel::Info) << "Skipping icon extraction: " << icon.source;
            continue;
        }
        // For size "48x48" the copy lies in icons/hicolor/48x48/apps below the directory, while
        // the validator is told /usr/share/icons/hicolor/48x48/apps.
        const fs::path iconDirectory = directory / ("icons/hicolor/" + icon.sizeKey + "/apps");
        Common::Fs::createDirectories(iconDirectory);
        const fs::path copy = iconDirectory / (id() + ".png");
        copyOpenedFile(*icon.file, icon.source, copy);
        Common::Fs::setExtendedAttribute(copy, ApplicationIdAttribute, id());
        validate(validator, iconInstallPath(icon.sizeKey), copy);
    }
}

void PwaPackage::extractDesktopFile(const fs::path &directory, Validator::ContentValidator &validator) const
{
    const fs::path manifestDirectory = directory / "manifest";
    Common::Fs::createDirectories(manifestDirectory);
    const fs::path desktopFile = manifestDirectory / (id() + ".desktop");
    std::ofstream out(desktopFile, std::ios::binary | std::ios::trunc);
    out << m_desktopEntry;
    // The stream buffers, so a full disk may show only when it is flushed; without this the test
    // below could pass on text not yet written.
    out.flush();
    if (!out)
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                            "Failed to write the PWA's desktop file");
    out.close();
    Common::Fs::setExtendedAttribute(desktopFile, ApplicationIdAttribute, id());
    validate(validator, desktopInstallPath(), desktopFile);
}

void PwaPackage::extractDataEntries(const fs::path &directory, const PwaSourceFiles &sources,
                                    const std::vector<PwaSourceFiles::DataEntry> &entries,
                                    Validator::ContentValidator &validator) const
{
    for (const auto &entry : entries) {
        if (!entry.plain) {
            Common::Log(Common::LogLevel::Info) << "Skipping data entry extraction: " << entry.path;
            continue;
        }
        const fs::path destination = directory / "data" / entry.relative;
        Common::Fs::createDirectories(destination.parent_path());
        // Data files are opened one by one, unlike the icons, as there may be far more of them
        // than of icon sizes.
        copyOpenedFile(sources.openData(entry), entry.path, destination);
        Common::Fs::setExtendedAttribute(destination, ApplicationIdAttribute, id());
        validate(validator, dataInstallPath(entry.relative), destination);
    }
}

} // namespace Core::PKM
