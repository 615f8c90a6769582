#pragma once

#include <memory>

namespace Core {

/// A shared owner of a duplicated descriptor: the last copy closes it; the original stays the caller's.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd);

    /// The duplicate, or -1 when it could not be made.
    int fd() const;

private:
    std::shared_ptr<const int> m_fd;
};

} // namespace Core
