/*
 * Gives each refusal a fixed phrase for log lines, as a view of a literal that lasts as long as
 * the program.
 */
#include "caller/Refusal.h"

namespace Caller {

std::string_view describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return "identified";
    case Refusal::NoProcessId:
        return "no process id reported";
    case Refusal::NoSuchProcess:
        return "the process is gone";
    case Refusal::Unreadable:
        return "the process cannot be read";
    case Refusal::ProcessIdReused:
        return "the process id belongs to another process";
    case Refusal::UserDiffers:
        return "the process runs as another user";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

} // namespace Caller
