#pragma once

#include "support/TempDir.h"
#include "validator/Config.h"
#include "validator/IValidator.h"
#include "validator/Logger.h"
#include "validator/RpmMeta.h"
#include "validator/tests/CapturedStderr.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

/// One content validator on its own, with the run's facts, rules and log, over files placed in
/// an extraction folder under the package paths they have.
template <typename ValidatorType>
class ValidatorRun {
public:
    ValidatorRun(const std::string &name, const std::string &arch, const std::vector<std::string> &packagePaths,
                 int profile = 0)
        : meta(std::make_shared<Validator::RpmMeta>(name, arch, packagePaths, fileInfos(packagePaths)))
        , config(std::make_shared<Validator::Config>(Validator::Profile(profile)))
        , logger(std::make_shared<Validator::Logger>())
        , validator(meta, config, logger)
    {
    }

    /// Writes the entry's copy with the given content and mode; returns its local path.
    std::string place(const std::string &packagePath, const std::string &content,
                      std::filesystem::perms perms = std::filesystem::perms(0644)) const
    {
        return root.write(std::filesystem::path(packagePath).relative_path(), content, perms).string();
    }

    /// Offers one placed entry as the validation run does; returns what was printed.
    std::string offer(const std::string &packagePath)
    {
        const std::string localFile = (root.path() / std::filesystem::path(packagePath).relative_path()).string();
        return capturedStderr([&] {
            if (validator.accepts(packagePath, localFile))
                validator.validate(packagePath, localFile);
        });
    }

    std::string finish()
    {
        return capturedStderr([&] { validator.finish(); });
    }

    bool flag(unsigned key) const { return logger->getFlag(key); }

    TempDir root;
    std::shared_ptr<Validator::RpmMeta> meta;
    std::shared_ptr<Validator::Config> config;
    std::shared_ptr<Validator::Logger> logger;
    ValidatorType validator;

private:
    static std::vector<Validator::FileInfo> fileInfos(const std::vector<std::string> &paths)
    {
        std::vector<Validator::FileInfo> files;
        for (const auto &path : paths)
            files.push_back({0100644, path, {}, "root", "root"});
        return files;
    }
};

} // namespace TestSupport
