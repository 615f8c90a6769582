/*
 * Converts user ids between signed and unsigned 32-bit numbers without losing a bit: -1 becomes
 * 4294967295 and is printed as "-1" again.
 */
#include "core/UserId.h"

namespace Setguard::Core {

UserId userIdFromBus(std::int32_t busValue)
{
    return static_cast<UserId>(busValue);
}

std::string signedText(UserId id)
{
    return std::to_string(static_cast<std::int32_t>(id));
}

} // namespace Setguard::Core
