/*
 * Answers questions about users and groups from the system's password and group databases through
 * the C library's reentrant calls. Lookups by id or name go through lookUp, which grows the text
 * buffer, and their results are copied out before that buffer is gone. Lookups of a user by id
 * share passwdEntry, which also collects the group ids; userById then resolves these to named
 * groups, while userGroupIds hands out the bare ids. Environment variables can replace the default
 * administrator group and root user id.
 */
#include "foundation/SystemUsers.h"

#include "common/Log.h"

#include <boost/lexical_cast.hpp>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace Common {
namespace {

constexpr const char *DefaultAdministratorGroup = "kestrane-system";

// Runs one of the reentrant database lookups (getpwuid_r and its kin) with a buffer that grows
// until the entry fits; the found entry, or nullptr.
template <typename Entry, typename Lookup>
Entry *lookUp(Entry &entry, std::vector<char> &buffer, Lookup &&lookup)
{
    // The strings of the found entry point into this buffer, so the caller owns both and must copy
    // what it needs before either goes away.
    buffer.resize(1024);
    Entry *found = nullptr;
    int result = 0;
    // ERANGE means that the buffer is too small: 1024 bytes become 2048, then 4096. Any other
    // result ends the loop.
    while ((result = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A missing entry is a result of 0 with found still null, so a missing entry and a failed
    // lookup both come out as nullptr.
    return result == 0 ? found : nullptr;
}

// The ids of every group of the login name, the primary group included. The list is asked for by
// size first; when it grows between the two requests, it is asked for again.
std::vector<uint32_t> groupIdsOf(const char *name, gid_t primaryGroup)
{
    std::vector<gid_t> ids;
    int count = 0;
    // With room for none the call fails and sets count to the number needed. For a user in three
    // groups, the first call leaves count at 3, the list grows to 3, and the second call fills it.
    while (::getgrouplist(name, primaryGroup, ids.data(), &count) < 0)
        ids.resize(static_cast<size_t>(count));
    // Drops the unused tail when the user lost a group between the two calls.
    ids.resize(static_cast<size_t>(count));
    return {ids.begin(), ids.end()};
}

struct PasswdEntry {
    std::string name;
    std::vector<uint32_t> groupIds;
    uint32_t primaryGroup = 0;
};

std::optional<PasswdEntry> passwdEntry(uint32_t id)
{
    passwd entry{};
    std::vector<char> buffer;
    const passwd *found =
        lookUp(entry, buffer, [id](passwd *e, char *b, size_t s, passwd **r) { return ::getpwuid_r(id, e, b, s, r); });
    if (!found) {
        Log(LogLevel::Warning) << "Couldn't get info about user by id (id=" << id << ")";
        return std::nullopt;
    }
    // The name is copied into a string here because pw_name points into the local buffer.
    return PasswdEntry{found->pw_name, groupIdsOf(found->pw_name, found->pw_gid), found->pw_gid};
}

uint32_t rootUserId()
{
    const char *value = std::getenv("PKM_ROOT_USER_ID");
    if (!value)
        return 0;
    try {
        // The whole text has to convert: "12a" throws and ends in the fallback to 0 below, with a
        // warning, whereas an unset variable gives 0 silently.
        return boost::lexical_cast<unsigned int>(value);
    } catch (const boost::bad_lexical_cast &) {
        Log(LogLevel::Warning) << "The PKM_ROOT_USER_ID environment variable contains the invalid user id: " << value;
        return 0;
    }
}

} // namespace

std::optional<SystemGroup> groupById(uint32_t id)
{
    group entry{};
    std::vector<char> buffer;
    const group *found =
        lookUp(entry, buffer, [id](group *e, char *b, size_t s, group **r) { return ::getgrgid_r(id, e, b, s, r); });
    if (!found) {
        Log(LogLevel::Warning) << "Couldn't get info about group by id (id=" << id << ")";
        return std::nullopt;
    }
    return SystemGroup{id, found->gr_name};
}

std::optional<SystemGroup> groupByName(std::string name)
{
    group entry{};
    std::vector<char> buffer;
    const group *found = lookUp(entry, buffer, [&name](group *e, char *b, size_t s, group **r) {
        return ::getgrnam_r(name.c_str(), e, b, s, r);
    });
    if (!found) {
        Log(LogLevel::Warning) << "Couldn't get info about group by name (name=" << name << ")";
        return std::nullopt;
    }
    // The lookup has finished with the name by now, so it can be moved into the result.
    return SystemGroup{found->gr_gid, std::move(name)};
}

std::optional<SystemGroup> administratorGroup()
{
    const char *name = std::getenv("PKM_ADMIN_GROUP_NAME");
    return groupByName(name ? name : DefaultAdministratorGroup);
}

std::optional<SystemUser> userById(uint32_t id)
{
    auto entry = passwdEntry(id);
    if (!entry)
        return std::nullopt;
    SystemUser user{id, std::move(entry->name), {}};
    // Each id costs a lookup of its own. An id without a group entry is left out, so isMemberOf
    // answers false for it even though the user holds that id.
    for (const uint32_t groupId : entry->groupIds) {
        if (auto group = groupById(groupId))
            user.groups.insert(std::move(*group));
    }
    return user;
}

std::optional<UserGroupIds> userGroupIds(uint32_t id)
{
    auto entry = passwdEntry(id);
    if (!entry)
        return std::nullopt;
    // No group names are looked up, so ids without an entry in the group database stay in, unlike
    // in userById.
    return UserGroupIds{entry->primaryGroup, std::move(entry->groupIds)};
}

std::optional<UserFileIds> userFileIdsByName(const std::string &name)
{
    passwd entry{};
    std::vector<char> buffer;
    const passwd *found = lookUp(entry, buffer, [&name](passwd *e, char *b, size_t s, passwd **r) {
        return ::getpwnam_r(name.c_str(), e, b, s, r);
    });
    if (!found) {
        Log(LogLevel::Warning) << "Couldn't get info about user by name (name=" << name << ")";
        return std::nullopt;
    }
    return UserFileIds{found->pw_uid, found->pw_gid};
}

std::optional<SystemUser> fileOwner(const std::filesystem::path &path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        Log(LogLevel::Info) << "Couldn't get information about the " << path.string() << " file";
        return std::nullopt;
    }
    // The answer is also empty when the file exists but its owner's id has no password entry.
    return userById(status.st_uid);
}

std::optional<SystemUser> rootUser()
{
    return userById(rootUserId());
}

} // namespace Common
