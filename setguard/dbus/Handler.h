#pragma once

// The method handlers' common frame; included only by the objects' own sources.

#include "core/Error.h"
#include "core/IObservable.h"
#include "core/IUserManager.h"
#include "dbus/Encoding.h"

#include <common/DisplayText.h>
#include <common/Log.h>
#include <common/SdbusCompat.h>
#include <exception>
#include <optional>
#include <sdbus-c++/Error.h>
#include <string>
#include <sys/types.h>

namespace sdbus {
class IObject;
}

namespace Setguard::DBus {

/// The uid that the bus daemon reports for the sender of the call being handled.
uid_t callerUid(sdbus::IObject &object);

/// Throws AccessDenied unless the caller of the call being handled runs as root or as the named account.
void admitRootOr(sdbus::IObject &object, const std::string &accountName);

/// Throws AccessDenied unless the caller of the call being handled runs as root.
void admitRoot(sdbus::IObject &object);

/// Throws AccessDenied unless the caller of the call being handled runs as root or as the current
/// user, whom `users` is asked for only about callers other than root. The admitted user, none for
/// root.
std::optional<uid_t> admitRootOrCurrentUser(sdbus::IObject &object, Core::IUserManager &users);

/// Every call counts as activity, failing ones too. The daemon's own errors reach the caller as
/// their code's name and fixed message, with the detail escaped in the log; any other standard
/// exception as the library's generic error with its text, since sdbus-c++ 1.2 cannot answer
/// anything but sdbus::Error.
template <typename Work>
decltype(auto) handleCall(Core::IObservable &object, Work &&work)
{
    object.markActive();
    try {
        try {
            return work();
        } catch (const Core::Error &error) {
            // The detail quotes the caller's keys and values: one escaped, bounded line.
            Common::Log(Common::LogLevel::Error) << Common::displayText(error.what());
            throw toDBusError(error);
        }
    } catch (const sdbus::Error &) {
        throw;
    } catch (const std::exception &exception) {
        throw Common::Sdbus::toReplyError(exception);
    }
}

} // namespace Setguard::DBus
