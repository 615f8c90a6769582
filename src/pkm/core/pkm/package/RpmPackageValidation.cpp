/*
 * Puts a package's header and its extracted entries through two validators and turns a bad verdict
 * into an exception. The public constructors build both validators from the package file and the
 * developer certificate, then hand them to the private constructor, which prepares the content
 * validator for the target root. The later calls share m_validators, so one object has to serve
 * one package from validateMeta through the validateFile calls to finish.
 */
#include "package/RpmPackageValidation.h"

#include "foundation/Error.h"
#include "validator/Config.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"
#include "validator/ValidationGuard.h"

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// The validators report failure as true, so their result goes in here unnegated; false lets the
// caller carry on.
void failWhen(bool failed, const std::string &message)
{
    if (failed)
        throw Common::Error(Common::ErrorCode::BadPackageContent, message);
}

} // namespace

RpmPackageValidation::RpmPackageValidation(const fs::path &packageFile, const PackageSignatures::Certificate &developer,
                                           const fs::path &rootPath, const std::vector<Mapping> &mappings)
    : RpmPackageValidation(makeValidators(packageFile, developer, nullptr), rootPath, mappings)
{
}

// Passing a factory list, even one without entries, selects the other ContentValidator
// constructor, since makeValidators tests only the pointer.
RpmPackageValidation::RpmPackageValidation(const fs::path &packageFile, const PackageSignatures::Certificate &developer,
                                           const fs::path &rootPath, const std::vector<Mapping> &mappings,
                                           const Factories &factories)
    : RpmPackageValidation(makeValidators(packageFile, developer, &factories), rootPath, mappings)
{
}

RpmPackageValidation::RpmPackageValidation(Validators validators, const fs::path &rootPath,
                                           const std::vector<Mapping> &mappings)
    : m_validators(std::move(validators))
{
    // The root path and mappings are set during construction, so no validateFile call can run
    // before them. The guard covers this step as well, giving its errors the same form as those of
    // validation itself.
    Validator::guardValidation([&] {
        m_validators.content.setRootPath(rootPath.string());
        m_validators.content.setMappings(mappings);
    });
}

RpmPackageValidation::Validators RpmPackageValidation::makeValidators(const fs::path &packageFile,
                                                                      const PackageSignatures::Certificate &developer,
                                                                      const Factories *factories)
{
    // Reading the package and deriving the profile happen inside the guard, so a failure there
    // leaves the constructor in the same form as a later validation error.
    return Validator::guardValidation([&] {
        const Validator::RpmMeta meta(packageFile.string());
        const Validator::Config config(Validator::Profile::fromCertificate(developer));
        // Both validators get the same config and meta, so header and content are judged under one
        // profile.
        return Validators{Validator::MetaValidator(config, meta),
                          factories ? Validator::ContentValidator(config, meta, *factories)
                                    : Validator::ContentValidator(config, meta)};
    });
}

void RpmPackageValidation::validateMeta()
{
    failWhen(Validator::guardValidation([this] { return m_validators.meta.validate(); }),
             "package meta validation failed");
}

void RpmPackageValidation::validateFile(const fs::path &payloadPath, const fs::path &localFile,
                                        const Validator::WrittenFile *written)
{
    failWhen(Validator::guardValidation([&] {
                 return m_validators.content.validateFile(payloadPath.string(), localFile.string(), written);
             }),
             "package content validation failed");
}

// Has a verdict of its own: a package whose files all passed validateFile can still be refused
// here.
void RpmPackageValidation::finish()
{
    failWhen(Validator::guardValidation([this] { return m_validators.content.finish(); }),
             "package content validation failed");
}

} // namespace Core::PKM
