#pragma once

#include "caller/Identity.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Caller::Sandbox {

/// The sandbox's bus proxy: a sandboxed application's connection is this program's, and the proxy
/// answers the sandbox's identification call on it for the application.
inline constexpr const char *ProxyProgram = "/usr/bin/xdg-dbus-proxy";
inline constexpr const char *Interface = "org.kestraneos.kestjailed";
inline constexpr const char *Method = "Identify";
inline constexpr const char *Path = "/";
/// How long a proxy has to answer; a later answer counts as none.
inline constexpr std::chrono::milliseconds Timeout{1000};

/// Whether the connection's process is the sandbox's proxy, whose answer then names the caller.
bool isProxy(const Identity &identity, const std::string &proxyProgram = ProxyProgram);

/// The identity with the program that the proxy named for the application (the "uid" and "exe" of
/// its answer), when the answer names one and its uid is the one the bus reported for the proxy's
/// connection; otherwise unchanged, with the reason in `why` when given.
Identity withAnswer(Identity identity, std::optional<uid_t> uid, const std::string &exe, std::string *why = nullptr);

} // namespace Caller::Sandbox
