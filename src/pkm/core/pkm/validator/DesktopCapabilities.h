#pragma once

#include "validator/ISubValidator.h"

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Validator {

/// The checks of a desktop file's optional "X-Talvor-Capabilities" group: known capability keys,
/// each listing only its known values. Reads the file as plain INI, apart from the other checks.
class DesktopCapabilities : public ISubValidator {
public:
    DesktopCapabilities(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;

private:
    void checkCapabilities();

    boost::property_tree::ptree m_capabilities;
};

} // namespace Validator
