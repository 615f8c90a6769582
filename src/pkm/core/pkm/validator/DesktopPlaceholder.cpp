#include "validator/Desktop.h"

// Stands in for the desktop-file checks until their own sources are linked instead of this file:
// it accepts no entry and reports nothing.

namespace Validator {

Desktop::Desktop(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void Desktop::setRootPath(const std::string &directory)
{
    m_rootPath = directory;
}

void Desktop::setMappings(const std::vector<Core::PKM::Mapping> &mappings)
{
    m_mappings = mappings;
}

void Desktop::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
}

bool Desktop::accepts(const std::string &, const std::string &)
{
    return false;
}

void Desktop::finish()
{
}

} // namespace Validator
