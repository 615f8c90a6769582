/*
 * Pre-install step that looks in the extracted package for a source certificate and adds it to the
 * trusted sources once it passes a chain of checks: it can be decoded, it names a key and a
 * subject, it verifies against the package-signature authority, and it belongs to the source
 * group. The first check that fails ends the step with a warning, and the installation goes on.
 */
#include "controller/TrustInternalPackageSource.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/Error.h>
#include <PackageSignatures/Paths.h>
#include <fstream>
#include <optional>

using Common::Log;
using Common::LogLevel;
using PackageSignatures::Certificate;

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// The library throws the same error for a file it cannot read and for content it cannot decode;
// only the first is a failure of the operation.
std::optional<Certificate> readCertificate(const fs::path &file)
{
    try {
        return Certificate::readCertificateFromFile(file.string());
    } catch (const PackageSignatures::Error &error) {
        // Opening the file a second time tells the two cases apart: if that fails the operation
        // fails, otherwise the content was at fault and the caller gets no certificate.
        if (!std::ifstream(file, std::ios::binary))
            throw Common::Error(Common::make_error_code(Common::ErrorCode::Filesystem),
                                "Couldn't read internal package source certificate: " + file.string());
        Log(LogLevel::Warning) << error.what();
        return std::nullopt;
    }
}

} // namespace

TrustInternalPackageSource::TrustInternalPackageSource(ITrustedSourcesProxy &trustedSources)
    : m_trustedSources(trustedSources)
{
}

void TrustInternalPackageSource::run(const std::shared_ptr<Package> &package, const ExtractedPackage &extractedPackage,
                                     const Parameters &parameters)
{
    // For the id "ru.example.notes" this is trusted-sources/ru.example.notes.pem below the
    // extraction directory.
    const fs::path certificateFile = extractedPackage.directory() / "trusted-sources" / (package->id() + ".pem");
    if (!Common::Fs::exists(certificateFile))
        return;
    trust(certificateFile, parameters.showPrompt());
}

void TrustInternalPackageSource::revert(const std::string &)
{
}

void TrustInternalPackageSource::trust(const fs::path &certificateFile, bool showPrompt)
{
    const std::optional<Certificate> certificate = readCertificate(certificateFile);
    // The null test must come first, because the other two dereference the optional.
    if (!certificate || certificate->keyId().empty() || certificate->subject().empty()) {
        Log(LogLevel::Warning) << "Couldn't parse internal package source certificate";
        return;
    }
    if (!certificate->verify(PackageSignatures::defaultCaPath())) {
        Log(LogLevel::Warning) << "Internal package source certificate is not authorized";
        return;
    }
    // A certificate that verifies can still belong to another group, such as Developer, and must
    // not become a source.
    if (certificate->group() != PackageSignatures::Group::Source) {
        Log(LogLevel::Warning) << "The internal source certificate has an illegal group: "
                               << PackageSignatures::groupToString(certificate->group());
        return;
    }
    try {
        m_trustedSources.addSource(PackageSource(certificate->keyId(), certificate->subject(), {}), showPrompt);
    } catch (const Common::Error &error) {
        // A refusal by the administrator also ends here as a warning, unlike in
        // TrustPackageSource, where it stops the operation.
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning)
            << "Couldn't add the internal package source certificate to the trusted list during package installation "
            << "(keyid='" << certificate->keyId() << "', subject='" << certificate->subject() << "')";
    }
}

} // namespace Core::PKM
