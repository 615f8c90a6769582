#pragma once

#include "package/Mapping.h"
#include "validator/ContentValidator.h"
#include "validator/MetaValidator.h"

#include <PackageSignatures/Certificate.h>

#include <filesystem>
#include <vector>

namespace Core::PKM {

/// The validation of one RPM package while it is extracted: the header rules before anything is
/// written, each directory and regular file right after it is written, and the end-of-package
/// rules after the last entry, all under the profile of the developer's subgroup. A failed
/// verdict is BadPackageContent; any failure of validation that is no Common::Error is Internal.
class RpmPackageValidation {
public:
    using Factories = std::vector<Validator::ContentValidator::Factory>;

    RpmPackageValidation(const std::filesystem::path &packageFile, const PackageSignatures::Certificate &developer,
                         const std::filesystem::path &rootPath, const std::vector<Mapping> &mappings);
    /// With the content validators that the factories make in place of the package manager's own.
    RpmPackageValidation(const std::filesystem::path &packageFile, const PackageSignatures::Certificate &developer,
                         const std::filesystem::path &rootPath, const std::vector<Mapping> &mappings,
                         const Factories &factories);

    void validateMeta();
    /// payloadPath: the entry's path as the package lists it; localFile: where it was written;
    /// written: what was learnt of a regular file while it was written.
    void validateFile(const std::filesystem::path &payloadPath, const std::filesystem::path &localFile,
                      const Validator::WrittenFile *written = nullptr);
    void finish();

private:
    struct Validators {
        Validator::MetaValidator meta;
        Validator::ContentValidator content;
    };

    RpmPackageValidation(Validators validators, const std::filesystem::path &rootPath,
                         const std::vector<Mapping> &mappings);

    static Validators makeValidators(const std::filesystem::path &packageFile,
                                     const PackageSignatures::Certificate &developer, const Factories *factories);

    Validators m_validators;
};

} // namespace Core::PKM
