#pragma once

#include "validator/IValidator.h"

#include <memory>
#include <string>

namespace Validator {

/// The content validator of the integrity-daemon configuration that a package ships: valid JSON
/// whose "watch" list names only files of the package.
class Seald : public IValidator {
public:
    Seald(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;

private:
    bool isPackageFile(const std::string &path) const;
};

} // namespace Validator
