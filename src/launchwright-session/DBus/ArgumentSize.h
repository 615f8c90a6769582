#pragma once

#include "Core/Error.h"

#include <QVariant>
#include <QVariantList>

namespace DBus {

/// The most text that the arguments of one call to the runtime manager may carry, in characters
/// (bytes for byte arrays): far above what ids, URI lists, intents, task hints and notifications
/// hold, and a quarter of the strings that a flood of calls brought.
constexpr qsizetype MaxArgumentSize = 256 * 1024;

/// InvalidArgs for arguments that together carry more than MaxArgumentSize, counting the text of
/// strings, lists, maps and JSON objects, keys included, and one for each of their elements; no error
/// otherwise. Every method checks its
/// arguments before it logs, parses or keeps them, so that an oversized call costs no more than its
/// refusal. Structures the bus left unread (values of complex types inside maps) are not counted:
/// reading them here would leave nothing for the code that reads them later.
Core::Error checkArgumentSize(const QVariantList &arguments);

} // namespace DBus
