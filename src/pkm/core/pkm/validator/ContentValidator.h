#pragma once

#include "package/Mapping.h"
#include "validator/Config.h"
#include "validator/IValidator.h"
#include "validator/Logger.h"
#include "validator/RpmMeta.h"
#include "validator/WrittenFile.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Validator {

class Desktop;
class Executable;
class Path;

/// The validation run of one package's content: every written directory and regular file goes
/// through the content validators in id order, and each call and the finishing checks give one
/// verdict (true means the package fails).
class ContentValidator {
public:
    using Factory = std::function<std::shared_ptr<IValidator>(
        const std::shared_ptr<RpmMeta> &, const std::shared_ptr<Config> &, const std::shared_ptr<Logger> &)>;

    /// The eight content validators, the desktop file's first.
    ContentValidator(const Config &config, const RpmMeta &meta);
    /// The validators that the factories make, each keyed by its factory's position.
    ContentValidator(const Config &config, const RpmMeta &meta, const std::vector<Factory> &factories);

    /// Hand the extraction directory and the package's mappings to the desktop-file validator.
    void setRootPath(const std::string &directory);
    void setMappings(const std::vector<Core::PKM::Mapping> &mappings);

    /// One written entry: its absolute path as the package lists it and the path of its copy.
    /// written, what was learnt of a regular file while it was written, spares reading and
    /// querying the copy again for it.
    bool validateFile(const std::string &packagePath, const std::string &localFile,
                      const WrittenFile *written = nullptr);
    /// The checks that need the whole package, after the last entry.
    bool finish();

    static void setColored(bool colored);

private:
    std::shared_ptr<Desktop> desktop() const;
    bool verdict();
    void checkArch();

    std::string m_packagePath;
    std::string m_localFile;
    std::shared_ptr<Config> m_config;
    std::shared_ptr<RpmMeta> m_meta;
    std::shared_ptr<Logger> m_logger;
    std::map<int, std::shared_ptr<IValidator>> m_validators;
    std::shared_ptr<Path> m_path;
    std::shared_ptr<Executable> m_executable;
};

} // namespace Validator
