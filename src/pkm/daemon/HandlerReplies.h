#pragma once

#include "common/Log.h"
#include "common/SdbusCompat.h"

#include <exception>
#include <sdbus-c++/Error.h>
#include <string>

/// How the package manager's D-Bus handlers and tasks answer when things go wrong underneath them.
namespace Daemon {

/// Runs a synchronous handler's body. Version 1.2 of the bus library ends the process on any
/// exception but its own that leaves a handler, so every other one becomes the library's generic
/// error reply here.
template <typename Handler>
auto guarded(Handler &&handler)
{
    try {
        return handler();
    } catch (const sdbus::Error &) {
        throw;
    } catch (const std::exception &e) {
        throw Common::Sdbus::toReplyError(e);
    }
}

/// Sends a reply of a call of the interface. A reply that cannot be sent (the caller left) is
/// logged: it must not end the task that answers.
template <typename Send>
void sendReply(const char *interfaceName, const Send &send)
{
    try {
        send();
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Warning) << e.what();
        Common::Log(Common::LogLevel::Warning) << "Couldn't send the reply of a " << interfaceName << " call";
    }
}

/// Unregisters a D-Bus object's interface in a destructor: a bus failure is logged, and
/// destruction goes on.
template <typename Unregister>
void unregisterLogged(const char *interfaceName, Unregister &&unregister) noexcept
{
    const auto logFailure = [interfaceName](const std::string &message) {
        Common::Log(Common::LogLevel::Warning) << message;
        Common::Log(Common::LogLevel::Warning)
            << "Couldn't unregister adaptor for the " << interfaceName << " dbus interface";
    };
    try {
        unregister();
    } catch (const sdbus::Error &error) {
        logFailure(error.getMessage());
    } catch (const std::exception &e) {
        logFailure(e.what());
    }
}

} // namespace Daemon
