/*
 * Keeps the list of managed applications in memory and in a file, and reads, writes and deletes
 * the settings files that belong to them. An application id, with a user name for user settings,
 * is first turned into a Place, and SafeDirectory then does the file work from the Place's base.
 * Global settings are reached by a trusted path, user settings by a guarded walk from the home
 * directory. Changes of the list go to the file first and to memory after it, so a failed write
 * leaves the list in memory as it was.
 */
#include "core/SettingsStorage.h"

#include "core/ApplicationId.h"
#include "types/BoundedInput.h"
#include "types/MiniConfigFile.h"

#include <algorithm>
#include <common/DisplayText.h>
#include <common/Log.h>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace Setguard::Core {
namespace {

// Ids become parts of paths and lines of the list file, so they are checked before either is
// built. The refused text may hold anything and is logged through displayText().
bool acceptable(const std::string &applicationId)
{
    if (isApplicationId(applicationId))
        return true;
    Common::Log(Common::LogLevel::Warning)
        << "Refusing the invalid application id '" << Common::displayText(applicationId) << "'";
    return false;
}

} // namespace

SettingsStorage::SettingsStorage(std::shared_ptr<IConfiguration> configuration, std::shared_ptr<IUserManager> users)
    : m_configuration(std::move(configuration))
    , m_users(std::move(users))
{
    // Assigned in the body because m_applications is declared before m_configuration: in the
    // initializer list it would be read before the configuration it needs is set.
    m_applications = readListFile();
}

bool SettingsStorage::contains(const std::string &applicationId) const
{
    return std::find(m_applications.begin(), m_applications.end(), applicationId) != m_applications.end();
}

bool SettingsStorage::hasSchema(const std::string &applicationId) const
{
    if (!acceptable(applicationId))
        return false;
    // Whatever exists at the path counts, even a directory; whether it is a usable schema shows
    // only in readSchema(). A link that leads nowhere counts as missing.
    const auto type = fs::status(m_configuration->schemaPath(applicationId)).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool SettingsStorage::addApplication(const std::string &applicationId)
{
    if (!acceptable(applicationId))
        return false;
    if (contains(applicationId)) {
        Common::Log(Common::LogLevel::Warning) << "Attempting to add an existing application '" << applicationId
                                               << "'";
        return false;
    }
    // Starts from the file, not from m_applications, so lines edited into it while the daemon runs
    // are kept.
    auto lines = readListFile();
    lines.push_back(applicationId);
    writeListFile(lines);
    m_applications.push_back(applicationId);
    return true;
}

bool SettingsStorage::removeApplication(const std::string &applicationId)
{
    if (!contains(applicationId))
        return false;
    auto lines = readListFile();
    // Removes every equal line and returns their number, so a list naming the id twice is cleaned
    // in one call.
    const auto removed = std::erase(lines, applicationId);
    writeListFile(lines);
    // The id was managed in memory but absent from the file: the application stays managed and its
    // stored values are kept.
    if (removed == 0) {
        Common::Log(Common::LogLevel::Warning) << "Failed to remove managed application '" << applicationId << "'";
        return false;
    }
    std::erase(m_applications, applicationId);
    // Comes last, so if deleting the values throws, the application is already off the list in
    // both places.
    deleteStoredValues(applicationId);
    return true;
}

Types::Managed::Config SettingsStorage::readSchema(const std::string &applicationId) const
{
    return Types::Managed::Config(m_configuration->schemaPath(applicationId).string());
}

Types::Mini::Config SettingsStorage::readGlobalSettings(const std::string &applicationId) const
{
    return readAt(globalPlace(applicationId));
}

Types::Mini::Config SettingsStorage::readUserSettings(const std::string &applicationId,
                                                      const std::string &userName) const
{
    return readAt(userPlace(applicationId, userName));
}

void SettingsStorage::writeGlobalSettings(const Types::Mini::Config &values, const std::string &applicationId)
{
    const Place place = globalPlace(applicationId);
    const fs::path parent = place.base / place.below;
    // This way is the daemon's own, so the directories are created by path, with links followed,
    // and are given to no user.
    if (!fs::exists(parent) && !fs::create_directories(parent))
        throw std::runtime_error("Failed to create directories for settings " + parent.string());
    auto directory = SafeDirectory::open(parent);
    if (!directory)
        throw std::runtime_error("Failed to create directories for settings " + parent.string());
    directory->replace(place.name, Types::Mini::formatConfig(values));
}

void SettingsStorage::writeUserSettings(const Types::Mini::Config &values, const std::string &applicationId,
                                        const std::string &userName, UserId userId)
{
    const Place place = userPlace(applicationId, userName);
    const auto home = SafeDirectory::open(place.base);
    // A missing home is an error and is not created; only the directories below it are.
    if (!home)
        throw fs::filesystem_error("Missing home directory", place.base,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Just the directories created on the way are given to the user; a new settings file belongs
    // to the daemon.
    home->enterOrCreate(place.below, userId).replace(place.name, Types::Mini::formatConfig(values));
}

SettingsStorage::Place SettingsStorage::globalPlace(const std::string &applicationId) const
{
    const fs::path path = m_configuration->settingsPath(applicationId);
    // The whole parent directory is the base and the way below it stays empty, which tells
    // readAt() to skip the guarded walk.
    return {path.parent_path(), {}, path.filename().string()};
}

// Everything below the home belongs to the user, so the way from the home is walked without
// following links.
SettingsStorage::Place SettingsStorage::userPlace(const std::string &applicationId, const std::string &userName) const
{
    const fs::path home = m_configuration->homeDirectory(userName);
    const fs::path path = m_configuration->userSettingsPath(userName, applicationId);
    // With the home /home/alice and the file
    // /home/alice/.config/setguard/org.test.app/settings.json, the way below is
    // .config/setguard/org.test.app. A file outside the home would give ".." components, which
    // SafeDirectory refuses.
    return {home, path.parent_path().lexically_relative(home), path.filename().string()};
}

Types::Mini::Config SettingsStorage::readAt(const Place &place)
{
    auto directory = SafeDirectory::open(place.base);
    // enter() throws on an empty path, so a global place must not get there. A directory or file
    // missing anywhere on the way gives an empty configuration.
    if (directory && !place.below.empty())
        directory = directory->enter(place.below);
    if (!directory)
        return {};
    const auto text = directory->read(place.name, Types::BoundedInput::maxFileSize);
    if (!text)
        return {};
    return Types::Mini::parseConfig(*text, place.whole().string());
}

std::vector<std::string> SettingsStorage::readListFile() const
{
    const fs::path path = m_configuration->applicationsFilePath();
    const auto directory = SafeDirectory::open(path.parent_path());
    const auto text = directory ? directory->read(path.filename().string(), std::numeric_limits<std::size_t>::max())
                                : std::nullopt;
    std::vector<std::string> lines;
    if (!text)
        return lines;
    std::istringstream stream(*text);
    // The newline at the end of the file adds no entry, but an empty line in between does:
    // "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

void SettingsStorage::writeListFile(const std::vector<std::string> &lines) const
{
    const fs::path path = m_configuration->applicationsFilePath();
    // Must come before open() below, whose result is used at once without a test for a missing
    // directory.
    fs::create_directories(path.parent_path());
    std::string text;
    // Every line gets its newline, the last one too, so that readListFile() returns the same
    // lines.
    for (const auto &line : lines)
        text += line + '\n';
    SafeDirectory::open(path.parent_path())->replace(path.filename().string(), text);
}

std::string SettingsStorage::userSettingsPlace(const std::string &applicationId,
                                               const std::string &userName) const noexcept
{
    // Called while a failure is being logged, where the same lookup may fail again. An exception
    // leaving this noexcept method would end the process, so its text is returned in place of the
    // path.
    try {
        return m_configuration->userSettingsPath(userName, applicationId).string();
    } catch (const std::exception &e) {
        return std::string("no path: ") + e.what();
    }
}

// Files that are not there (users who never changed a value) are skipped; only the settings files
// go, the directories that held them stay. A home whose file cannot be deleted (a link planted in
// it, a user without a password entry) is logged and left, and the others are still cleaned.
void SettingsStorage::deleteStoredValues(const std::string &applicationId) const
{
    for (const auto &userName : m_users->users()) {
        // The try stands inside the loop, so one user's failure does not stop the cleaning for the
        // next.
        try {
            const Place place = userPlace(applicationId, userName);
            auto directory = SafeDirectory::open(place.base);
            if (directory)
                directory = directory->enter(place.below);
            if (directory)
                directory->remove(place.name);
        } catch (const std::exception &e) {
            Common::Log(Common::LogLevel::Error) << "Failed to remove the settings of user '" << userName << "' ("
                                                 << userSettingsPlace(applicationId, userName) << ") for application '"
                                                 << applicationId << "': " << e.what();
        }
    }
    // Outside the try: a failure to delete the global file reaches the caller of
    // removeApplication(), after the users were handled.
    const Place global = globalPlace(applicationId);
    if (const auto directory = SafeDirectory::open(global.base))
        directory->remove(global.name);
}

} // namespace Setguard::Core
