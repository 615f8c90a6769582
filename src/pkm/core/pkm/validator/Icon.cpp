#include "validator/Icon.h"

#include "foundation/Png.h"
#include "validator/messages/IconMessages.h"

namespace Validator {

Icon::Icon(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
    if (!m_config->requiresIcons())
        return;
    for (const int size : m_config->iconSizes())
        m_missing.insert(expectedPath(size));
}

// Taking the path out of the set on acceptance means a second entry with the same path is not
// examined again, and whatever is left at the end is what the package lacks.
bool Icon::accepts(const std::string &packagePath, const std::string &)
{
    if (!m_config->requiresIcons())
        return false;
    return m_missing.erase(packagePath) > 0;
}

void Icon::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    for (const int size : m_config->iconSizes()) {
        if (expectedPath(size) != m_packagePath)
            continue;
        if (hasSize(m_localFile, size))
            return;
        m_logger->log<Messages::icon>(0, {m_packagePath});
    }
}

void Icon::finish()
{
    if (!m_config->requiresIcons())
        return;
    for (const std::string &path : m_missing)
        m_logger->log<Messages::icon>(0, {path});
}

std::string Icon::expectedPath(int size) const
{
    const std::string edge = std::to_string(size);
    return m_config->iconDirectory() + edge + "x" + edge + "/apps/" + m_meta->name() + ".png";
}

// The reader has already logged why a file is unreadable; here it only counts as a wrong icon.
bool Icon::hasSize(const std::string &file, int size) const
{
    try {
        const Common::Png::Size actual = Common::Png::readSize(file);
        return actual.x == size && actual.y == size;
    } catch (...) {
        return false;
    }
}

} // namespace Validator
