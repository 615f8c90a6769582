#pragma once

#include "foundation/Fs.h"
#include "foundation/RpmExtractFileIterator.h"
#include "foundation/RpmFileIterator.h"
#include "package/Mapping.h"
#include "package/Package.h"
#include "package/PackageFileCopy.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/Cms.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace Core::PKM {

class ExtractionDirectory;
class RpmPackageValidation;

/// A package read from an RPM file: its header's file list, its directory mappings and its
/// verified CMS signatures. Extraction unpacks the payload in the package layout and validates it.
class RpmPackage final : public Package {
public:
    using Entries = std::vector<Common::Rpm::FileIterator::Entry>;

    /// Reads and verifies a package file. The file is copied first and only the copy is read, so
    /// what was verified is what gets extracted, whatever happens to the original afterwards.
    class Builder {
    public:
        /// copyDirectory: where the private copy goes (the package manager's temporary directory).
        explicit Builder(std::filesystem::path copyDirectory);

        Builder &setPath(std::filesystem::path path);
        /// A source that replaces the one the signatures name; the source certificate must still be legal.
        Builder &setSource(PackageSource source);
        std::shared_ptr<RpmPackage> build() const;

    private:
        std::filesystem::path m_copyDirectory;
        std::optional<std::filesystem::path> m_path;
        std::optional<PackageSource> m_source;
    };

    /// The header's whole file list, in header order, without touching the payload.
    static Entries captureEntriesFromReader(const Common::Rpm::Reader &reader);

    RpmPackage(std::string id, std::string version, std::string architecture, PackageDeveloper developer,
               PackageSource source, std::optional<std::string> orgname, std::optional<std::string> appname,
               std::filesystem::path path, Entries entries, std::vector<Mapping> mappings,
               std::vector<PackageSignatures::Cms> signatures, PackageSignatures::Certificate developerCertificate);

    /// The file the package is read from.
    const std::filesystem::path &path() const { return m_path; }
    const Entries &entries() const { return m_entries; }
    /// Payload view: how payload paths translate into the package layout.
    const std::vector<Mapping> &mappings() const { return m_mappings; }
    const std::vector<PackageSignatures::Cms> &signatures() const { return m_signatures; }
    const PackageSignatures::Certificate &developerCertificate() const { return m_developerCertificate; }

    /// Unpacks the payload once: the private copy of the package file goes when it is unpacked,
    /// so that the copy's content need not reach the disk along with the package's files.
    ExtractedPackage extract(const std::filesystem::path &tempDirectory,
                             const std::filesystem::path &targetDirectory) const override;

    /// Writes a payload file below the temporary directory and validates it, then gives it the
    /// developer's signatures of it as extended attributes.
    void extractFile(const std::filesystem::path &tempDirectory, const Common::Rpm::ExtractFileIterator::Entry &entry,
                     RpmPackageValidation &validation) const;
    void extractDirectory(const std::filesystem::path &root, const Common::Rpm::FileIterator::Entry &entry) const;
    void extractDirectory(const std::filesystem::path &root, const Common::Rpm::FileIterator::Entry &entry,
                          RpmPackageValidation &validation) const;
    /// Creates a link below the link root. A symbolic link keeps its text when that names something
    /// in its own directory or below, else it points to the mapped target below the target root; a
    /// hard link joins the file already extracted below the link root.
    void extractLink(const std::filesystem::path &linkRoot, const std::filesystem::path &targetRoot,
                     const Common::Rpm::FileIterator::Entry &entry) const;

    /// The payload path in the package layout; BadPackageContent for one with empty, "." or ".."
    /// components, which could lead out of it.
    std::filesystem::path packagePath(const std::filesystem::path &payloadPath) const;

private:
    void extractFile(const ExtractionDirectory &directory, const Common::Rpm::ExtractFileIterator::Entry &entry,
                     RpmPackageValidation &validation) const;
    void extractDirectory(const ExtractionDirectory &directory, const Common::Rpm::FileIterator::Entry &entry) const;
    void extractLink(const ExtractionDirectory &directory, const std::filesystem::path &targetRoot,
                     const Common::Rpm::FileIterator::Entry &entry) const;
    /// The attributes a payload file gets: the developer's signatures of it, when it has them.
    /// MissingDeveloperSignature when the package has no developer signature at all.
    Common::Fs::ExtendedAttributes fileAttributes(const Common::Rpm::ExtractFileIterator::Entry &entry) const;

    std::filesystem::path m_path;
    Entries m_entries;
    std::vector<Mapping> m_mappings;
    std::vector<PackageSignatures::Cms> m_signatures;
    PackageSignatures::Certificate m_developerCertificate;
    mutable std::unique_ptr<const PackageFileCopy> m_fileCopy;
};

} // namespace Core::PKM
