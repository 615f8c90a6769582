#include "core/Configuration.h"

#include "core/ApplicationId.h"

#include <cerrno>
#include <common/DisplayText.h>
#include <common/Log.h>
#include <pwd.h>
#include <stdexcept>

namespace Setguard::Core {
namespace {

// An id becomes a path component: anything but an application id (a slash, "..", a line break)
// is refused before a path is built.
const std::string &checked(const std::string &applicationId)
{
    if (isApplicationId(applicationId))
        return applicationId;
    const std::string shown = Common::displayText(applicationId);
    Common::Log(Common::LogLevel::Warning) << "Refusing the invalid application id '" << shown << "'";
    throw std::invalid_argument("Invalid application id '" + shown + "'");
}

} // namespace

Configuration::Configuration(std::filesystem::path root, std::filesystem::path schemaRoot)
    : m_root(std::move(root))
    , m_schemaRoot(std::move(schemaRoot))
{
}

std::filesystem::path Configuration::applicationsFilePath() const
{
    return m_root / "config.txt";
}

std::filesystem::path Configuration::schemaPath(const std::string &applicationId) const
{
    return m_schemaRoot / checked(applicationId) / "setguard" / "configuration.xml";
}

std::filesystem::path Configuration::settingsPath(const std::string &applicationId) const
{
    return m_root / checked(applicationId) / "settings.json";
}

std::filesystem::path Configuration::userSettingsPath(const std::string &userName,
                                                      const std::string &applicationId) const
{
    return homeDirectory(userName) / ".config" / "setguard" / checked(applicationId) / "settings.json";
}

std::filesystem::path Configuration::homeDirectory(const std::string &userName) const
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[1024];
    const int error = ::getpwnam_r(userName.c_str(), &entry, buffer, sizeof buffer, &found);
    // Some sources of the database report an unknown name as ENOENT or ESRCH rather than as 0.
    if (error != 0 && error != ENOENT && error != ESRCH)
        throw std::runtime_error("Failed to get record for user '" + userName + "' with error code " +
                                 std::to_string(error));
    if (!found)
        throw std::runtime_error("Failed to find record for user '" + userName + "'");
    return entry.pw_dir;
}

} // namespace Setguard::Core
