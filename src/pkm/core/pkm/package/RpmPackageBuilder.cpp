/*
 * Builds an RpmPackage from a package file. build first makes a private copy and takes header,
 * desktop file and signatures from that copy. The names found in the desktop file and the key of
 * the developer certificate then determine the directory mappings. Finally the copy is handed to
 * the package, which needs it until extraction.
 */
#include "package/RpmPackage.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "foundation/RpmReader.h"
#include "package/PackageMappings.h"
#include "package/RpmSignatures.h"

#include <appcard/ManifestEntry.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// One forward pass that stops at the desktop file; a desktop file that is a link is not found.
std::optional<AppCard::ManifestEntry> readOrgnameAppnameFromPackage(const fs::path &desktopPath,
                                                                    const fs::path &packagePath)
{
    std::optional<AppCard::ManifestEntry> manifest;
    Common::Rpm::ExtractFileIterator(packagePath).forEach([&](const Common::Rpm::ExtractFileIterator::Entry &entry) {
        // Links and directories are passed over, even when one of them has the desktop file's
        // path.
        if (entry.type != Common::Rpm::EntryType::File)
            return false;
        if (entry.path != desktopPath) {
            entry.skipContent();
            return false;
        }
        const std::vector<char> content = entry.readContent();
        manifest = AppCard::ManifestEntry::fromBytes(std::string_view(content.data(), content.size()));
        // True ends the pass, so the payload after the desktop file isn't read.
        return true;
    });
    return manifest;
}

// Turns an empty name into an absent one, so later steps have a single form of "no name" to
// handle. A missing name is logged but doesn't stop the build.
std::optional<std::string> presentName(const std::string &name, const std::string &what, const fs::path &packagePath)
{
    if (!name.empty())
        return name;
    Common::Log(Common::LogLevel::Warning) << "The package does not contain a " << what << ": " << packagePath;
    return std::nullopt;
}

} // namespace

RpmPackage::Entries RpmPackage::captureEntriesFromReader(const Common::Rpm::Reader &reader)
{
    Entries entries;
    Common::Rpm::FileIterator(reader).forEach([&entries](const Common::Rpm::FileIterator::Entry &entry) {
        entries.push_back(entry);
        return false;
    });
    return entries;
}

RpmPackage::Builder::Builder(fs::path copyDirectory)
    : m_copyDirectory(std::move(copyDirectory))
{
}

RpmPackage::Builder &RpmPackage::Builder::setPath(fs::path path)
{
    m_path = std::move(path);
    return *this;
}

RpmPackage::Builder &RpmPackage::Builder::setSource(PackageSource source)
{
    m_source = std::move(source);
    return *this;
}

// Leaves the builder unchanged, so it can be called again; each call makes its own copy of the
// file.
std::shared_ptr<RpmPackage> RpmPackage::Builder::build() const
{
    if (!m_path)
        throw Common::Error(Common::ErrorCode::Internal, "Couldn't create RPM package (path not specified)");
    auto copy = std::make_unique<const PackageFileCopy>(*m_path, m_copyDirectory);
    // Refers into the object that `copy` points to, so it stays valid when the pointer itself is
    // moved into the package below.
    const fs::path &file = copy->path();

    const auto reader = Common::Rpm::Reader::fromFile(file);
    std::string name = reader.stringTag(RPMTAG_NAME);
    // Version 1.2 with release 3 gives "1.2-3".
    std::string version = reader.stringTag(RPMTAG_VERSION) + "-" + reader.stringTag(RPMTAG_RELEASE);
    std::string architecture = reader.stringTag(RPMTAG_ARCH);
    Entries entries = captureEntriesFromReader(reader);

    std::optional<std::string> orgname;
    std::optional<std::string> appname;
    const fs::path desktopPath = "/usr/share/applications/" + name + ".desktop";
    // The header lists every file of the payload: without the desktop file there, the payload
    // need not be decompressed to look for it.
    const bool desktopListed = std::any_of(entries.begin(), entries.end(),
                                           [&desktopPath](const auto &entry) { return entry.path == desktopPath; });
    // Without a desktop file both names stay absent and the package is still built. The warnings
    // name the caller's path, since the copy's path would mean nothing to the reader.
    if (const auto manifest = desktopListed ? readOrgnameAppnameFromPackage(desktopPath, file) : std::nullopt) {
        orgname = presentName(manifest->appOrgname(), "organization name", *m_path);
        appname = presentName(manifest->appName(), "application name", *m_path);
    }

    auto signatures = readPackageSignatures(file, true, *m_path, copy->signedPartDigest());
    auto developerCertificate = developerCertificateFromSignatures(signatures);
    // Needs the certificate's key and both names, so it comes after the signatures and the desktop
    // file, and before `name` is moved away.
    auto mappings = packageMappings(name, developerCertificate.keyId(), orgname, appname, MappingKind::Payload);
    // A source set on the builder replaces the one derived from the signatures, which are read and
    // needed for the developer either way.
    PackageSource source = m_source ? *m_source : PackageSource(signatures);
    PackageDeveloper developer(signatures);

    // The locals are moved from here on and must not be used afterwards. The copy is handed over
    // right after construction; otherwise it would go when build returns, and the package's path
    // would name nothing.
    auto package = std::make_shared<RpmPackage>(std::move(name), std::move(version), std::move(architecture),
                                                std::move(developer), std::move(source), std::move(orgname),
                                                std::move(appname), file, std::move(entries), std::move(mappings),
                                                std::move(signatures), std::move(developerCertificate));
    package->m_fileCopy = std::move(copy);
    return package;
}

} // namespace Core::PKM
