#pragma once

#include <cstdint>
#include <string>

namespace Common {

/// A group of the system's group database. Ordered by id alone, so a set holds each id once.
struct SystemGroup {
    uint32_t id = 0;
    std::string name;

    friend bool operator<(const SystemGroup &left, const SystemGroup &right) { return left.id < right.id; }
};

} // namespace Common
