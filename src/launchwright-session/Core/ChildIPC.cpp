#include "Core/ChildIPC.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Core {
namespace {

// A pipe may hand over a long item in pieces; only the end of the pipe makes an item short.
bool readFully(int fd, void *data, std::size_t length)
{
    auto *bytes = static_cast<char *>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, bytes, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        length -= std::size_t(got);
    }
    return true;
}

} // namespace

void ChildIPC::fatal(const char *message)
{
    const ssize_t ignored = ::write(2, message, std::strlen(message));
    (void)ignored;
    ::_exit(1);
}

int ChildIPC::readInt()
{
    int value = 0;
    if (!readFully(fd, &value, sizeof value))
        fatal("Coudn't read int value\n");
    return value;
}

std::uint64_t ChildIPC::readString(char *buffer, std::size_t size)
{
    std::uint64_t length = 0;
    if (!readFully(fd, &length, sizeof length))
        fatal("Coudn't read string length\n");
    if (length > size)
        fatal("Buffer too small\n");
    if (!readFully(fd, buffer, length))
        fatal("couldn't read string data");
    return length;
}

void ChildIPC::readStringArray(char **slots, std::size_t slotCount, char *buffer, std::size_t size)
{
    int count = 0;
    if (!readFully(fd, &count, sizeof count))
        fatal("Coudn't read number of variables\n");
    if (count < 0 || std::size_t(count) >= slotCount)
        fatal("Buffer not large enough to read the variables\n");
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t length = readString(buffer + used, size - used);
        // The parent sends every element with its NUL; a missing one must not let exec read past it.
        if (length == 0 || buffer[used + length - 1] != '\0')
            fatal("couldn't read string data");
        slots[i] = buffer + used;
        used += length;
    }
    slots[count] = nullptr;
}

} // namespace Core
