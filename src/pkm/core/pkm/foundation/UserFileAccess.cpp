/*
 * Gives the calling thread another user's file system user, group and supplementary groups while
 * the object lives. The constructor saves the current three before changing any, and restore,
 * called by the destructor or after a failed switch, puts them back. These ids belong to a thread,
 * so the object has to be destroyed on the thread that created it.
 */
#include "foundation/UserFileAccess.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "foundation/SystemUsers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Common {
namespace {

// The raw call changes the calling thread only; the C library's setgroups changes every thread.
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> threadGroups()
{
    // A size of 0 only asks for the count. The lower bound of 0 keeps a failure's -1 from turning
    // into a huge size.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    return groups;
}

// setfsuid and setfsgid report no failure; an invalid id reads the current one back.
bool setFileSystemUser(uid_t user)
{
    ::setfsuid(user);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == user;
}

bool setFileSystemGroup(gid_t group)
{
    ::setfsgid(group);
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == group;
}

} // namespace

UserFileAccess::UserFileAccess(uint32_t userId)
{
    // Nothing is saved or changed here, so m_switched stays false and restore does nothing.
    if (::geteuid() == userId)
        return;
    const std::string failure = "Couldn't take the file access rights of user " + std::to_string(userId);
    const auto ids = userGroupIds(userId);
    if (!ids)
        throw Error(make_error_code(ErrorCode::Internal), failure);
    const std::vector<gid_t> groups(ids->groups.begin(), ids->groups.end());

    m_previousUser = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    m_previousGroup = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    m_previousGroups = threadGroups();
    // Set before the first change so that restore also undoes a partial switch. The constructor
    // must call it itself before throwing, as the destructor does not run then.
    m_switched = true;
    if (!setThreadGroups(groups)) {
        // Logged before restore, whose own system calls may overwrite errno.
        Log(LogLevel::Error) << "setgroups: " << std::strerror(errno);
        restore();
        throw Error(make_error_code(ErrorCode::Internal), failure);
    }
    if (!setFileSystemGroup(ids->primaryGroup) || !setFileSystemUser(userId)) {
        restore();
        throw Error(make_error_code(ErrorCode::Internal), failure);
    }
}

UserFileAccess::~UserFileAccess()
{
    restore();
}

void UserFileAccess::restore() noexcept
{
    if (!m_switched)
        return;
    m_switched = false;
    if (!setFileSystemUser(m_previousUser) || !setFileSystemGroup(m_previousGroup) ||
        !setThreadGroups(m_previousGroups))
        Log(LogLevel::Error) << "Couldn't give up the file access rights of another user";
}

} // namespace Common
