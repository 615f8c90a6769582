#pragma once

// The method handlers' common frame; included only by the objects' own sources.

#include "core/Error.h"
#include "core/IObservable.h"
#include "core/IUserManager.h"
#include "dbus/Encoding.h"

#include <common/CallerLog.h>
#include <common/Log.h>
#include <common/SdbusCompat.h>
#include <exception>
#include <optional>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/MethodResult.h>
#include <string>
#include <sys/types.h>

namespace sdbus {
class IObject;
}

namespace Caller {
struct Identity;
class SdbusCallers;
} // namespace Caller

namespace Setguard::DBus {

/// The sender of the call being handled as the caller seam knows it, asked while waiting when it is
/// not kept.
Caller::Identity currentCaller(sdbus::IObject &object, Caller::SdbusCallers &callers);

/// The uid that the bus daemon reports for the sender of the call being handled.
uid_t callerUid(sdbus::IObject &object, Caller::SdbusCallers &callers);

/// Throws AccessDenied unless the caller of the call being handled runs as root or as the named
/// account; its uid.
uid_t admitRootOr(sdbus::IObject &object, Caller::SdbusCallers &callers, const std::string &accountName);

/// Throws AccessDenied unless the caller of the call being handled runs as root; its uid.
uid_t admitRoot(sdbus::IObject &object, Caller::SdbusCallers &callers);

/// Throws AccessDenied unless the caller of an application's object runs as root, or runs as the
/// current user (whom `users` is asked for only about callers other than root) and is that
/// application (the sandbox's word, else its program, as the caller seam tells) or a program of the
/// group "privileged". The admitted user, none for root.
std::optional<uid_t> admitApplicationCaller(const Caller::Identity &caller, const std::string &applicationId,
                                            Core::IUserManager &users);

/// Runs `work` and turns its errors into replies: the daemon's own errors reach the caller as their
/// code's name and fixed message, with the detail escaped in the log as a line that a call of
/// `user` caused (read when the line is written: a handler that admits its caller on the way sets
/// it then); any other standard exception as the library's generic error with its text, since
/// sdbus-c++ 1.2 cannot answer anything but sdbus::Error.
template <typename Work>
decltype(auto) withReplyErrors(const std::optional<uid_t> &user, Work &&work)
{
    try {
        try {
            return work();
        } catch (const Core::Error &error) {
            // The detail quotes the caller's keys and values.
            Common::logAboutCaller(Common::LogLevel::Error, user, "%1", {error.what()});
            throw toDBusError(error);
        }
    } catch (const sdbus::Error &) {
        throw;
    } catch (const std::exception &exception) {
        throw Common::Sdbus::toReplyError(exception);
    }
}

/// Every call counts as activity, failing ones too. `admit` refuses the caller or gives its user,
/// then `work` runs.
template <typename Admit, typename Work>
decltype(auto) handleCall(Core::IObservable &object, Admit &&admit, Work &&work)
{
    object.markActive();
    std::optional<uid_t> user;
    return withReplyErrors(user, [&]() -> decltype(auto) {
        user = admit();
        return work();
    });
}

/// Answers a call of `user` whose reply was kept for later with what `work` gives, or with its error.
template <typename Work, typename... Results>
void answerCall(const sdbus::Result<Results...> &result, std::optional<uid_t> user, Work &&work)
{
    try {
        if constexpr (sizeof...(Results) == 0) {
            withReplyErrors(user, std::forward<Work>(work));
            result.returnResults();
        } else {
            result.returnResults(withReplyErrors(user, std::forward<Work>(work)));
        }
    } catch (const sdbus::Error &error) {
        result.returnError(error);
    }
}

} // namespace Setguard::DBus
