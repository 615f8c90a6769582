/*
 * Builds the directory path for an application's completed operations and decides whether an
 * application id may be used in it.
 */
#include "CompletedOperations.h"

#include "foundation/DBusClient.h"
#include "foundation/Fs.h"

#include <algorithm>

namespace Core {
namespace {

bool isOrganisationCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
}

bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || isOrganisationCharacter(c);
}

bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

} // namespace

std::filesystem::path completedOperationsDirectory(const std::filesystem::path &homeDirectory,
                                                   const std::string &applicationId)
{
    // The id is appended as it is, and an absolute right-hand side would replace the whole path.
    // Check the id with hasCompletedOperationStorage before using the result.
    return homeDirectory / ".local/share/market/completed-operations" / applicationId;
}

std::filesystem::path completedOperationsDirectory(const Common::DBusClient &client)
{
    return completedOperationsDirectory(Common::Fs::homeDirectory(), client.applicationId());
}

// An organisation part of [0-9a-z._-]+, a dot, and a name part of [A-Za-z_-][A-Za-z0-9_.-]*.
bool hasCompletedOperationStorage(const std::string &applicationId)
{
    // Any dot may be the one between the parts, so each is tried. For "org.2x.App" the first
    // leaves "2x.App", which starts with a digit; the second gives "org.2x" and "App", which fit.
    for (std::size_t dot = applicationId.find('.'); dot != std::string::npos; dot = applicationId.find('.', dot + 1)) {
        if (dot == 0 || dot + 1 >= applicationId.size())
            continue;
        const auto nameBegin = applicationId.begin() + static_cast<std::ptrdiff_t>(dot) + 1;
        if (std::all_of(applicationId.begin(), nameBegin - 1, isOrganisationCharacter) && isNameStart(*nameBegin) &&
            std::all_of(nameBegin, applicationId.end(), isNameCharacter))
            return true;
    }
    return false;
}

} // namespace Core
