#pragma once

#include "configuration/IConfiguration.h"
#include "database/IDatabasePathResolver.h"

namespace Core::PKM {

/// The package database's layout under the configured database directory:
/// <database>/<id>/{<version>/, current, next, prev}, with the per-version files inside a version
/// directory. Every path is built on packageBaseDirectory and packageVersionedDirectory through
/// the interface, so a resolver that overrides them moves the whole tree. Those two refuse an id or
/// version that is no single safe path element (BadPackageID, BadPackageVersion).
class DatabasePathResolver : public IDatabasePathResolver {
public:
    /// Keeps the reference; the configuration must outlive the resolver.
    explicit DatabasePathResolver(const Core::IConfiguration &configuration);

    std::filesystem::path packageBaseDirectory(const std::string &id) const override;
    std::filesystem::path packagePrevDirectory(const std::string &id) const override;
    std::filesystem::path packageCurrentDirectory(const std::string &id) const override;
    std::filesystem::path packageNextDirectory(const std::string &id) const override;
    std::filesystem::path packageVersionedDirectory(const std::string &id, const std::string &version) const override;
    std::filesystem::path packageMappingListFile(const std::string &id, UsingPackageDirectory directory) const override;
    std::filesystem::path packageMappingListFile(const std::string &id, const std::string &version) const override;
    std::filesystem::path packageGeneratedDirListFile(const std::string &id,
                                                      UsingPackageDirectory directory) const override;
    std::filesystem::path packageGeneratedDirListFile(const std::string &id, const std::string &version) const override;
    std::filesystem::path packageTalvorPkgFile(const std::string &id, const std::string &version) const override;
    std::filesystem::path packageTalvorPkgFile(const std::string &id, UsingPackageDirectory directory) const override;
    std::filesystem::path packageTalvorResourcesDirectory(const std::string &id,
                                                          const std::string &version) const override;
    std::filesystem::path packageTalvorResourcesDirectory(const std::string &id,
                                                          UsingPackageDirectory directory) const override;
    std::filesystem::path packageTalvorResourcesSealdFile(const std::string &id,
                                                          const std::string &version) const override;
    std::filesystem::path packageTalvorResourcesSealdFile(const std::string &id,
                                                          UsingPackageDirectory directory) const override;
    std::filesystem::path packageManifestFile(const std::string &id, const std::string &version) const override;
    std::filesystem::path packageManifestFile(const std::string &id, UsingPackageDirectory directory) const override;

private:
    // The link that a per-version path goes through; any value but Prev and Next means "current".
    std::filesystem::path linkDirectory(const std::string &id, UsingPackageDirectory directory) const;

    const Core::IConfiguration &m_configuration;
};

} // namespace Core::PKM
