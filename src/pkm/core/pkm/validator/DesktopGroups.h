#pragma once

#include "appcard/ManifestEntry.h"

#include <array>
#include <string>

namespace Validator::DesktopGroups {

/// The names under which a desktop file may hold its sandbox group, oldest last; when several are
/// present the last one is the one the sandbox reads.
inline constexpr std::array<const char *, 3> sandboxGroupNames = {"X-Application", "X-Kestjail", "Kestjail"};

/// The sandbox group in effect: the last of sandboxGroupNames that the file holds, or nullptr.
const char *sandboxGroupOf(const AppCard::ManifestEntry &entry);

/// Whether a group declares a background task or service ("X-Task " or "X-Service " and a name).
bool isTaskGroup(const std::string &group);

} // namespace Validator::DesktopGroups
