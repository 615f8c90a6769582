#pragma once

#include "controller/Hook.h"

#include <set>
#include <string>

/// Hook files: INI files whose first section names a service, its "bus" ("system" or "session")
/// and its "events" (a comma-separated list of "Install", "Upgrade" and "Remove").
namespace Core::PKM {

/// The hook that the file describes. Throws std::logic_error when the file is not a valid hook,
/// or the INI reader's error when it cannot be read as INI.
Hook parseHookFile(const std::string &path);

/// Each piece between commas taken exactly as it stands: a trailing comma ends the list, an empty
/// piece or a blank around a comma is refused with std::logic_error. An empty value gives an
/// empty set.
std::set<EventType> parseHookEvents(const std::string &value);

} // namespace Core::PKM
