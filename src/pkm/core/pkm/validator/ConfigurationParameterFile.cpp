#include "validator/ConfigurationParameterFile.h"

#include "validator/messages/ConfigurationParameterFileMessages.h"

#include <cfgfile-validator/CPFValidator.h>

#include <filesystem>

namespace Validator {
namespace {

using Setguard::Validator::CPFValidator;

// Asked anew on every call: the library decides whether its object is shared.
std::shared_ptr<CPFValidator> library()
{
    return CPFValidator::instance(CPFValidator::standardSchemasDirectory());
}

} // namespace

ConfigurationParameterFile::ConfigurationParameterFile(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                                                       std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

bool ConfigurationParameterFile::accepts(const std::string &packagePath, const std::string &)
{
    return library()->isConfigurationParameterFile(m_meta->name(), std::filesystem::path(packagePath));
}

// The library's exceptions are left to end the package operation: an unreadable file or schema is
// no verdict on the package.
void ConfigurationParameterFile::validate(const std::string &packagePath, const std::string &localFile)
{
    if (!library()->isValid(std::filesystem::path(localFile)))
        m_logger->log<Messages::configurationParameterFile>(0, {packagePath});
}

void ConfigurationParameterFile::finish()
{
}

} // namespace Validator
