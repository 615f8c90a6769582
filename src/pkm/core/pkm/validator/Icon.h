#pragma once

#include "validator/IValidator.h"

#include <memory>
#include <string>

namespace Validator {

/// The content validator of the presence and sizes of an application's icons.
class Icon : public IValidator {
public:
    Icon(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;
};

} // namespace Validator
