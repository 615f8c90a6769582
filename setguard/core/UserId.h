#pragma once

#include <cstdint>
#include <string>

namespace Setguard::Core {

/// A user id as the configuration manager takes it.
using UserId = std::uint32_t;

/// No particular user: the global settings only.
constexpr UserId AllUsers = 4294967295u;

/// The user id that travels on the bus as a signed 32-bit number, where -1 stands for AllUsers.
UserId userIdFromBus(std::int32_t busValue);

/// The id as a signed decimal, the way the daemon's messages name user ids (AllUsers is "-1").
std::string signedText(UserId id);

} // namespace Setguard::Core
