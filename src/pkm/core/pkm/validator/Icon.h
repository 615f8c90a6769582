#pragma once

#include "validator/IValidator.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace Validator {

/// The content validator of the application icons: one PNG per size that the profile requires,
/// named after the package, of exactly that size.
class Icon : public IValidator {
public:
    Icon(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;

private:
    std::string expectedPath(int size) const;
    bool hasSize(const std::string &file, int size) const;

    /// Package paths of the required icons that have not arrived yet.
    std::unordered_set<std::string> m_missing;
};

} // namespace Validator
