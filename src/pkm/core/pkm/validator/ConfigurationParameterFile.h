#pragma once

#include "validator/IValidator.h"

#include <memory>
#include <string>

namespace Validator {

/// The content validator of the managed configuration parameter files of a package; which files
/// these are and what they may hold is the platform library's decision.
class ConfigurationParameterFile : public IValidator {
public:
    ConfigurationParameterFile(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                               std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;
};

} // namespace Validator
