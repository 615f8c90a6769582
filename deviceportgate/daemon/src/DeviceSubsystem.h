#pragma once

#include <string>

namespace DevicePortgate {

/// The device subsystems that each have an allow-list, a state file and journal event types.
enum class DeviceSubsystem { Usb = 0, Uvc = 1, UsbSerial = 2 };

std::string subsystemName(DeviceSubsystem subsystem);
/// The journal event type of an allow-list event: "<subsystem>-<event>".
std::string auditEventType(DeviceSubsystem subsystem, const std::string &event);

} // namespace DevicePortgate
