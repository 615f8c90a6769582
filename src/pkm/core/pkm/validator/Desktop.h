#pragma once

#include "appcard/ManifestEntry.h"
#include "package/Mapping.h"
#include "validator/IValidator.h"

#include <memory>
#include <string>
#include <vector>

namespace Validator {

/// The content validator of a package's desktop file and its sandbox, task, attestation and
/// capability sections; the only one that sees the extraction directory and the mappings.
class Desktop : public IValidator {
public:
    Desktop(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    /// The directory the package is extracted into, under which the desktop file is found.
    void setRootPath(const std::string &directory);
    void setMappings(const std::vector<Core::PKM::Mapping> &mappings);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;

private:
    void checkSharedFiles(const std::string &organization);
    void checkExecDBus(const AppCard::ManifestEntry &entry);
    /// Where a payload path lies under the extraction directory once the mappings are applied.
    std::string inRoot(const std::string &packagePath) const;
    /// The canonical path of a file on disk; empty when it cannot be resolved.
    static std::string resolvePath(const std::string &path);

    std::string m_desktopFile;
    std::string m_rootPath;
    std::vector<std::string> m_sharedFiles;
    std::vector<Core::PKM::Mapping> m_mappings;
};

} // namespace Validator
