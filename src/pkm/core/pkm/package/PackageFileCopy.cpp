#include "package/PackageFileCopy.h"

#include "common/DisplayText.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/Fs.h"
#include "common/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// Large enough that a big package costs few system calls, small enough to stay in the cache
// while it is hashed and written.
constexpr std::size_t kChunkSize = 0x40000;

// Non-blocking, so that a FIFO named as package cannot stall the package worker at open.
Common::FileDescriptor openPackage(const fs::path &file)
{
    Common::FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid())
        throw Common::Error(Common::ErrorCode::FileNotFound, "Couldn't open rpm package");
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw Common::Error(Common::ErrorCode::BadPackageFileFormat, "Couldn't read rpm package");
    return source;
}

bool writeAll(int to, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(to, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The bytes pass through here rather than being copied in the kernel, so that each is read once
// for both the copy and the digest.
bool copyContent(int from, int to, PackageSignatures::SignedPartDigest &digest)
{
    std::vector<std::uint8_t> chunk(kChunkSize);
    while (true) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        digest.update(chunk.data(), static_cast<std::size_t>(got));
        if (!writeAll(to, chunk.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

} // namespace

PackageFileCopy::PackageFileCopy(const fs::path &file, const fs::path &directory)
{
    const Common::FileDescriptor source = openPackage(file);
    PackageSignatures::SignedPartDigest digest;
    Common::Fs::createDirectories(directory);
    const fs::path path = directory / Common::Fs::uniquePath("package-%%%%%%%%%%%%%%%%.rpm");
    const Common::FileDescriptor copy(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string message =
        "Couldn't copy package file " + Common::displayText(file.string()) + " to " + path.string();
    if (!copy.valid()) {
        Common::Log(Common::LogLevel::Error) << std::strerror(errno);
        throw Common::Error(Common::ErrorCode::Filesystem, message);
    }
    if (!copyContent(source.get(), copy.get(), digest)) {
        Common::Log(Common::LogLevel::Error) << std::strerror(errno);
        ::unlink(path.c_str());
        throw Common::Error(Common::ErrorCode::Filesystem, message);
    }
    m_path = path;
    m_signedPartDigest = digest.finish();
}

PackageFileCopy::~PackageFileCopy()
{
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        Common::Log(Common::LogLevel::Warning) << "Couldn't remove package copy: " << m_path;
}

} // namespace Core::PKM
