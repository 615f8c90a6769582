#pragma once
// The hostile arguments of a method, built from its signature as introspection gives it.

#include "Gio.h"

#include <string>
#include <vector>

namespace Sweep {

/// One call's arguments: a tuple that fits the signature (a hostile value in every place) or one
/// that does not (a wrong type, a missing or an extra argument).
struct HostileCall {
    std::string label;
    Variant body;
    bool wellFormed = true;
    /// The body holds file-descriptor handles; the call carries a descriptor for index 0.
    bool carriesDescriptor = false;
};

/// The text of hostile strings: a line feed, ESC sequences, BEL, a literal "\x0a", the
/// right-to-left override, an isolate, the line separator, format directives and "../..".
const std::string &hostileText();

/// Every call of the sweep for a method of this signature: "hostile" (short hostile texts,
/// extreme numbers, three entries per container), "64 KiB" and "1 MiB" (every string, and the
/// container's one entry, that long), "empty"
/// (empty strings and containers, zeros), "../.." (every string and id that), "300 entries" and
/// "32768 entries" (the outermost containers that long, about 1 MiB for the second), and "wrong
/// type", "missing argument", "extra argument".
std::vector<HostileCall> hostileCalls(const std::string &signature);

} // namespace Sweep
