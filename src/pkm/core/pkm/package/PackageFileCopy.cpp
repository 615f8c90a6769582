#include "package/PackageFileCopy.h"

#include "common/DisplayText.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/Fs.h"
#include "common/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

constexpr std::size_t kChunkSize = 0x20000;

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

bool copyContent(int from, int to)
{
    while (true) {
        const ssize_t copied = ::sendfile(to, from, nullptr, kChunkSize);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            return copied == 0;
    }
}

} // namespace

PackageFileCopy::PackageFileCopy(const fs::path &file, const fs::path &directory)
{
    const Common::FileDescriptor source = openPackage(file);
    Common::Fs::createDirectories(directory);
    const fs::path path = directory / Common::Fs::uniquePath("package-%%%%%%%%%%%%%%%%.rpm");
    const Common::FileDescriptor copy(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string message =
        "Couldn't copy package file " + Common::displayText(file.string()) + " to " + path.string();
    if (!copy.valid()) {
        Common::Log(Common::LogLevel::Error) << std::strerror(errno);
        throw Common::Error(Common::ErrorCode::Filesystem, message);
    }
    if (!copyContent(source.get(), copy.get())) {
        Common::Log(Common::LogLevel::Error) << std::strerror(errno);
        ::unlink(path.c_str());
        throw Common::Error(Common::ErrorCode::Filesystem, message);
    }
    m_path = path;
}

PackageFileCopy::~PackageFileCopy()
{
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        Common::Log(Common::LogLevel::Warning) << "Couldn't remove package copy: " << m_path;
}

} // namespace Core::PKM
