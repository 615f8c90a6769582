#pragma once

#include "foundation/IUserManager.h"

#include <atomic>
#include <sdbus-c++/Error.h>

namespace TrustedSourcesTests {

/// A current user whose administrator rights the test decides, or a user-manager service that is
/// gone, whose calls fail with the bus library's error.
class FixedUserManager final : public Common::IUserManager {
public:
    bool isCurrentUserAdministrator() const override
    {
        if (serviceGone)
            throw sdbus::Error("org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable");
        return administrator;
    }

    std::atomic<bool> administrator = true;
    std::atomic<bool> serviceGone = false;
};

} // namespace TrustedSourcesTests
