#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace Common {

/// For its lifetime, the calling thread meets the file system with the rights of one user (its
/// user id and groups, none of root's privileges over files); other threads keep their own. A
/// service acting for a caller opens the caller's files under it, so that it never reads for the
/// caller what the caller itself may not read.
class UserFileAccess {
public:
    /// Throws Common::Error Internal for a user unknown to the user database and when the thread
    /// cannot take the user's rights.
    explicit UserFileAccess(uint32_t userId);
    UserFileAccess(const UserFileAccess &) = delete;
    UserFileAccess &operator=(const UserFileAccess &) = delete;
    ~UserFileAccess();

private:
    void restore() noexcept;

    bool m_switched = false;
    uid_t m_previousUser = 0;
    gid_t m_previousGroup = 0;
    std::vector<gid_t> m_previousGroups;
};

} // namespace Common
