#pragma once

namespace Core::PKM {

/// Which link of a package's base directory a per-version path goes through.
enum class UsingPackageDirectory : int {
    Prev = 0,
    Current = 1,
    Next = 2,
};

} // namespace Core::PKM
