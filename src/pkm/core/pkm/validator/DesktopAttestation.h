#pragma once

#include "validator/ISubValidator.h"

#include <string>
#include <vector>

namespace Validator {

/// The checks of a desktop file's optional "Attestation" group: exactly the key
/// ActionOnBadAttestation, with the value "None" or "RemoveAll".
class DesktopAttestation : public ISubValidator {
public:
    DesktopAttestation(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;

private:
    bool checkRequiredKeys(const std::vector<std::string> &keys);
    bool checkAllowedKeys(const std::vector<std::string> &keys);
    void checkValue(const std::string &key, const std::string &value);
};

} // namespace Validator
