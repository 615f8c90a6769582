/*
 * Ties an open descriptor to one movable, uncopyable owner. Any negative value means that nothing
 * is held, so a moved-from object, left at -1, closes nothing.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace Common {

/// Owns an open file descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor = -1) noexcept
        : m_descriptor(descriptor)
    {
    }
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        // Nothing is closed here: the descriptor held before passes to `other` and stays open
        // until that object is destroyed.
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    int get() const { return m_descriptor; }
    bool valid() const { return m_descriptor >= 0; }

private:
    int m_descriptor;
};

} // namespace Common
