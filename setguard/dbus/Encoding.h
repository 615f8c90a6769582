#pragma once

#include "core/Error.h"
#include "types/Enums.h"
#include "types/ManagedConfig.h"
#include "types/MiniConfig.h"

#include <map>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>
#include <string>

namespace Setguard::DBus {

/// A dictionary of signature "a{sv}"; entries go on the wire in ascending key order.
using Dictionary = std::map<std::string, sdbus::Variant>;

/// Each schema key mapped to a variant holding its description (describeValue).
Dictionary describeConfig(const Types::Managed::Config &config);

/// One key's description: title, description, type and value; for all but structures also the
/// default, reason and who may set it, and for selections the options in schema order.
Dictionary describeValue(const Types::Managed::ConfigValue &value);

/// The plain values; structures as nested dictionaries, empty ones left out. Reasons are not sent.
Dictionary encodeConfig(const Types::Mini::Config &config);

/// Incoming values typed by their variants' signatures alone, every one with the given reason.
/// Any signature but "i", "b", "s", "ai", "ab", "as" and "a{sv}" fails the whole call with
/// UnsupportedType.
Types::Mini::Config decodeConfig(const Dictionary &values, Types::Reason::Value reason);

/// The reply a caller sees: the code's error name and fixed message; the detailed text stays in the log.
sdbus::Error toDBusError(const Core::Error &error);

} // namespace Setguard::DBus
