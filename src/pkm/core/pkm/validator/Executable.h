#pragma once

#include "validator/IValidator.h"

#include <memory>
#include <string>

namespace Validator {

/// The content validator of ELF executables and libraries: location, linking, symbols, search path.
class Executable : public IValidator {
public:
    Executable(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;
};

} // namespace Validator
