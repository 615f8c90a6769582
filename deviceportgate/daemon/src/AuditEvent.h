#pragma once

#include <functional>
#include <string>

namespace DevicePortgate {

/// Sends one event (type, level, message) to the security event journal; throws sdbus::Error.
using AuditSender = std::function<void(const std::string &, const std::string &, const std::string &)>;

/// The journal's "sendEventStringAlt" over a system-bus connection made for this one call.
void sendAuditEvent(const std::string &type, const std::string &level, const std::string &message);

} // namespace DevicePortgate
