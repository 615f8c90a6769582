#pragma once

#include <memory>
#include <sys/types.h>

namespace System {

/// The seat monitor of systemd's login library, behind a seam: logind does not run everywhere the
/// daemon is tested.
class LoginMonitor {
public:
    virtual ~LoginMonitor() = default;

    /// A monitor of the "seat" category; none when it cannot be set up.
    static std::unique_ptr<LoginMonitor> openSeatMonitor();

    /// The descriptor that becomes readable on a change; negative when it cannot be had.
    virtual int fileDescriptor() = 0;
    /// The user of the active session on "seat0"; false when there is none.
    virtual bool activeUser(uid_t &user) = 0;
    /// Rearms the descriptor for the next change.
    virtual void flush() = 0;
};

} // namespace System
