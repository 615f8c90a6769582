/*
 * Unpacks an RPM payload into a temporary directory in the package layout and validates it on the
 * way. extract makes one pass over the payload: directories and links are created directly, files
 * go through a PayloadWriter, and both sides share one RpmPackageValidation. Payload paths pass
 * through packagePath, which rejects unsuitable ones and applies the mappings, so entries and hard
 * link targets end up in the same layout. Symbolic links are written with their final text, which
 * may point below the target root, and are checked once everything is in place.
 */
#include "package/RpmPackage.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "package/ExtractionDirectory.h"
#include "package/PackageMappings.h"
#include "package/PayloadWriter.h"
#include "package/RpmPackageValidation.h"
#include "validator/WrittenFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Common::Rpm::EntryType;

namespace Core::PKM {
namespace {

// Built from the byte range and not from a C string, so zero bytes inside a signature are kept.
std::string text(const PackageSignatures::Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Link resolution keeps a relative text that does not begin with "." as it stands, since it names
// something in the link's own directory. A text that climbs out of it on the way ("a/../../x")
// must be placed under the target root like "../x" is.
std::string confinedTargetText(const std::string &target)
{
    if (target.empty() || target.front() == '.' || target.front() == '/')
        return target;
    // "a/../../x" normalizes to "../x" and becomes "./a/../../x", which names the same place but
    // now begins with a dot. "a/../b" normalizes to "b" and stays as it is. The text isn't empty
    // here, so the normal form has a first component.
    const fs::path normal = fs::path(target).lexically_normal();
    return *normal.begin() == ".." ? "./" + target : target;
}

// Deep enough for any chain of links a package carries, short enough to stop a loop.
constexpr int kMaxLinkHops = 40;

std::vector<fs::path> componentsOf(const fs::path &path)
{
    std::vector<fs::path> components;
    // A trailing slash gives an empty last component, which is dropped; relative_path has already
    // removed the root.
    for (const auto &component : path.relative_path())
        if (!component.empty())
            components.push_back(component);
    return components;
}

// Whether a path below the link root leads to something extracted there. Links are followed by
// hand, since an extracted link points to where the package will be stored, below the target root.
bool leadsToContent(const fs::path &path, const fs::path &linkRoot, const fs::path &targetRoot)
{
    // `resolved` holds the part already walked and contains no link below the link root, which is
    // why parent_path is right for "..". `rest` is a stack with the next component at the back.
    fs::path resolved = linkRoot;
    std::vector<fs::path> rest = componentsOf(path.lexically_relative(linkRoot));
    std::reverse(rest.begin(), rest.end());
    int hops = 0;
    while (!rest.empty()) {
        const fs::path component = rest.back();
        rest.pop_back();
        if (component == ".")
            continue;
        if (component == "..") {
            // Going above the link root leaves the package, so the link counts as leading nowhere.
            if (resolved == linkRoot)
                return false;
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path candidate = resolved / component;
        std::error_code error;
        // The non-throwing calls report false on an error, so a path that can't be examined is
        // treated as missing.
        if (!fs::is_symlink(candidate, error)) {
            if (!fs::exists(candidate, error))
                return false;
            resolved = candidate;
            continue;
        }
        // The count covers the whole walk, not one component: 40 links are followed and the 41st
        // ends it.
        if (++hops > kMaxLinkHops)
            return false;
        fs::path target = fs::read_symlink(candidate, error);
        if (error)
            return false;
        if (target.is_absolute()) {
            // With a target root of /opt/p, "/opt/p/lib/x" becomes "lib/x" and is looked up from
            // the link root again, while "/etc/x" becomes "../../etc/x" and is refused.
            const fs::path inside = target.lexically_normal().lexically_relative(targetRoot);
            if (inside.empty() || *inside.begin() == "..")
                return false;
            resolved = linkRoot;
            target = inside;
        }
        auto more = componentsOf(target);
        // The link's components go on top of what is left, in reverse: with c remaining and a
        // target of "x/y" the stack is c, y, x, so x comes next.
        rest.insert(rest.end(), more.rbegin(), more.rend());
    }
    return true;
}

} // namespace

// m_fileCopy stays null here. A package constructed directly owns no copy and reads the given
// path, which has to exist until extract has run.
RpmPackage::RpmPackage(std::string id, std::string version, std::string architecture, PackageDeveloper developer,
                       PackageSource source, std::optional<std::string> orgname, std::optional<std::string> appname,
                       fs::path path, Entries entries, std::vector<Mapping> mappings,
                       std::vector<PackageSignatures::Cms> signatures,
                       PackageSignatures::Certificate developerCertificate)
    : Package(std::move(id), std::move(version), std::move(architecture), std::move(developer), std::move(source),
              std::move(orgname), std::move(appname))
    , m_path(std::move(path))
    , m_entries(std::move(entries))
    , m_mappings(std::move(mappings))
    , m_signatures(std::move(signatures))
    , m_developerCertificate(std::move(developerCertificate))
{
}

ExtractedPackage RpmPackage::extract(const fs::path &tempDirectory, const fs::path &targetDirectory) const
{
    Common::Rpm::ExtractFileIterator payload(m_path);
    RpmPackageValidation validation(m_path, m_developerCertificate, tempDirectory, m_mappings);
    // Metadata is validated before the first entry is written.
    validation.validateMeta();
    const ExtractionDirectory directory(tempDirectory);
    PayloadWriter writer(directory, validation, m_entries.size());
    std::vector<fs::path> symlinks;
    payload.forEach([&](const Common::Rpm::ExtractFileIterator::Entry &entry) {
        switch (entry.type) {
        case EntryType::Directory:
            extractDirectory(directory, entry);
            writer.made(entry.path, packagePath(entry.path));
            break;
        case EntryType::File: {
            // Computed before the file is written, so a package without a developer signature
            // fails before this file is created.
            const auto attributes = fileAttributes(entry);
            writer.writeFile(entry, packagePath(entry.path), attributes);
            break;
        }
        case EntryType::Symlink:
        case EntryType::Hardlink:
            // A hard link joins a file that must be whole first.
            if (entry.type == EntryType::Hardlink)
                writer.settle();
            extractLink(directory, targetDirectory, entry);
            // A link may come before its target in the payload, so it is only noted here and
            // checked after the pass.
            if (entry.type == EntryType::Symlink)
                symlinks.push_back(entry.path);
            break;
        }
        // False asks the iterator to go on with the next entry.
        return false;
    });
    // The writer has to finish first: the link check below looks for the files on disk.
    writer.finish();
    validation.finish();
    // Without validation nothing else would stop such a link before the package is stored, and
    // the mappings could not be made of it.
    for (const auto &link : symlinks) {
        if (!leadsToContent(tempDirectory / packagePath(link), tempDirectory, targetDirectory))
            throw Common::Error(Common::ErrorCode::BadPackageContent,
                                "Package holds a symbolic link to nothing: " + link.string());
    }
    // Removes the private copy that m_path names, so extract can't be run again on a built
    // package. When something throws earlier this line isn't reached and the copy stays with the
    // package.
    m_fileCopy.reset();
    return ExtractedPackage(tempDirectory, id(), version(), orgname(), appname());
}

void RpmPackage::extractFile(const fs::path &tempDirectory, const Common::Rpm::ExtractFileIterator::Entry &entry,
                             RpmPackageValidation &validation) const
{
    extractFile(ExtractionDirectory(tempDirectory), entry, validation);
}

// Writes, sets the mode, validates and then attaches the attributes, in that order. The content is
// fed to the scan while it is written, and validateFile receives that scan together with the mode.
// The signature attributes are added only after validateFile has returned.
void RpmPackage::extractFile(const ExtractionDirectory &directory, const Common::Rpm::ExtractFileIterator::Entry &entry,
                             RpmPackageValidation &validation) const
{
    const auto attributes = fileAttributes(entry);
    const fs::path relative = packagePath(entry.path);
    const fs::path file = directory.root() / relative;
    const Common::FileDescriptor descriptor = directory.createFile(relative);
    Validator::WrittenFile written;
    entry.writeContentTo(descriptor.get(), file,
                         [&written](const char *data, std::size_t size) { written.scan.feed(data, size); });
    // Set on the open descriptor, so the umask doesn't reduce the mode and the path isn't looked
    // up again.
    if (::fchmod(descriptor.get(), static_cast<mode_t>(entry.permissions)) != 0) {
        Common::Log(Common::LogLevel::Error) << std::strerror(errno);
        throw Common::Error(Common::ErrorCode::Filesystem, "Couldn't set permissions for " + file.string());
    }
    written.permissions = fs::perms(entry.permissions);
    validation.validateFile(entry.path, file, &written);
    for (const auto &[name, value] : attributes)
        Common::Fs::setExtendedAttribute(descriptor.get(), file, name, value);
}

void RpmPackage::extractDirectory(const fs::path &root, const Common::Rpm::FileIterator::Entry &entry) const
{
    extractDirectory(ExtractionDirectory(root), entry);
}

void RpmPackage::extractDirectory(const fs::path &root, const Common::Rpm::FileIterator::Entry &entry,
                                  RpmPackageValidation &validation) const
{
    extractDirectory(root, entry);
    validation.validateFile(entry.path, root / packagePath(entry.path));
}

void RpmPackage::extractDirectory(const ExtractionDirectory &directory,
                                  const Common::Rpm::FileIterator::Entry &entry) const
{
    directory.createDirectories(packagePath(entry.path), fs::perms(entry.permissions));
}

void RpmPackage::extractLink(const fs::path &linkRoot, const fs::path &targetRoot,
                             const Common::Rpm::FileIterator::Entry &entry) const
{
    extractLink(ExtractionDirectory(linkRoot), targetRoot, entry);
}

void RpmPackage::extractLink(const ExtractionDirectory &directory, const fs::path &targetRoot,
                             const Common::Rpm::FileIterator::Entry &entry) const
{
    const fs::path link = packagePath(entry.path);
    if (entry.type == EntryType::Hardlink) {
        // The target goes through the same mapping as the file it names, so it is found where that
        // file was extracted.
        directory.createHardLink(packagePath(entry.linkTarget), link);
        return;
    }
    const auto map = [this](const fs::path &path) { return packagePath(path); };
    // The target text is adjusted first, so that one climbing out through a subdirectory is
    // resolved like one starting with "..". The second part of the result is the text stored in
    // the link.
    const auto target =
        Common::Fs::resolveLink(entry.path, confinedTargetText(entry.linkTarget), directory.root(), targetRoot, map)
            .second;
    directory.createSymlink(target.string(), link);
}

fs::path RpmPackage::packagePath(const fs::path &payloadPath) const
{
    const std::string &text = payloadPath.native();
    // One leading slash is allowed: "/usr/x" is checked as "usr/x". The mapping still gets the
    // text with its slash.
    if (!ExtractionDirectory::hasOnlyNames(text.starts_with('/') ? text.substr(1) : text))
        throw Common::Error(Common::ErrorCode::BadPackageContent, "Package path is not allowed: " + text);
    return mapPackagePath(text, m_mappings);
}

Common::Fs::ExtendedAttributes RpmPackage::fileAttributes(const Common::Rpm::ExtractFileIterator::Entry &entry) const
{
    // The signature is required before the entry is looked at, so a package without one fails even
    // for a file that has no signature of its own.
    const auto developer = PackageSignatures::developerCmsFromVector(m_signatures);
    if (!developer)
        throw Common::Error(Common::ErrorCode::MissingDeveloperSignature, "Package doesn't have developer signature");
    if (!entry.imaSigned)
        return {};
    // The entry's index selects its signatures, so it has to follow the same file numbering as the
    // developer's CMS.
    const auto index = static_cast<std::size_t>(entry.index);
    return {{"user.TA.shdr", text(developer->trustletSignature(index))},
            {"security.appid", id()},
            {"security.ima", text(developer->fileSignature(index))}};
}

} // namespace Core::PKM
