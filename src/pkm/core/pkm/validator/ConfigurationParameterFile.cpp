#include "validator/ConfigurationParameterFile.h"

namespace Validator {

ConfigurationParameterFile::ConfigurationParameterFile(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                                                       std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

// Accepts no entry yet: its checks have not been written.
bool ConfigurationParameterFile::accepts(const std::string &, const std::string &)
{
    return false;
}

void ConfigurationParameterFile::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
}

void ConfigurationParameterFile::finish()
{
}

} // namespace Validator
