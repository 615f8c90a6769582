#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

/// The child's end of the spawn pipe. Used between fork and exec only: direct system calls, fixed
/// buffers, and every failure ends the child with status 1.
struct ChildIPC {
    int fd = 0;

    int readInt();
    /// Reads one data item into the buffer and returns its length.
    std::uint64_t readString(char *buffer, std::size_t size);
    /// Reads a string list into the buffer; slot i points at string i, slot count is null.
    void readStringArray(char **slots, std::size_t slotCount, char *buffer, std::size_t size);
    [[noreturn]] static void fatal(const char *message);
};

} // namespace Core
