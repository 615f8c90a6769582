/*
 * Duplicates the descriptor at construction; the shared pointer's deleter closes it, skipping the
 * -1 of a failed dup().
 */
#include "Core/FileDescriptor.h"

#include <unistd.h>

namespace Core {

FileDescriptor::FileDescriptor(int fd)
    : m_fd(new int(::dup(fd)), [](const int *duplicate) {
        if (*duplicate >= 0)
            ::close(*duplicate);
        delete duplicate;
    })
{
}

int FileDescriptor::fd() const
{
    return *m_fd;
}

} // namespace Core
