#include "package/PackageFileCopy.h"

#include "common/DisplayText.h"
#include "foundation/Error.h"
#include "common/FileDescriptor.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// Large enough that a big package costs few system calls, small enough to stay in the cache
// while it is hashed and written.
constexpr std::size_t kChunkSize = 0x40000;

// Non-blocking, so that a FIFO named as package cannot stall the package worker at open.
Common::FileDescriptor openPackage(const fs::path &file, std::uint64_t &size)
{
    Common::FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid())
        throw Common::Error(Common::ErrorCode::FileNotFound, "Couldn't open rpm package");
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw Common::Error(Common::ErrorCode::BadPackageFileFormat, "Couldn't read rpm package");
    size = static_cast<std::uint64_t>(status.st_size);
    return source;
}

ssize_t readSome(int from, std::vector<std::uint8_t> &chunk)
{
    while (true) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got >= 0 || errno != EINTR)
            return got;
    }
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

// Hashes on a thread of its own while the copy reads and writes, so that a large package takes
// about as long as the longer of the two instead of both together. It holds one chunk at a time.
class BackgroundDigest {
public:
    explicit BackgroundDigest(PackageSignatures::SignedPartDigest &digest)
        : m_digest(digest)
        , m_thread([this] { run(); })
    {
    }
    BackgroundDigest(const BackgroundDigest &) = delete;
    BackgroundDigest &operator=(const BackgroundDigest &) = delete;

    ~BackgroundDigest()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    /// Waits until the chunk handed before is hashed, then takes this one, which must stay
    /// unchanged until the next call.
    void hand(const std::uint8_t *data, std::size_t size)
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_data; });
            m_data = data;
            m_size = size;
        }
        m_changed.notify_all();
    }

    /// Waits until every chunk handed is hashed; throws what hashing threw.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_data; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return m_data || m_stop; });
            if (!m_data)
                return;
            if (!m_error) {
                lock.unlock();
                try {
                    m_digest.update(m_data, m_size);
                } catch (...) {
                    m_error = std::current_exception();
                }
                lock.lock();
            }
            m_data = nullptr;
            m_changed.notify_all();
        }
    }

    PackageSignatures::SignedPartDigest &m_digest;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

// The bytes pass through here rather than being copied in the kernel, so that each is read once
// for both the copy and the digest. A package of more than one chunk is hashed beside the copy:
// one buffer is hashed and written while the next is read into the other. A smaller one stays on
// this thread: starting a thread and faulting in a second buffer cost more than hashing one chunk.
bool copyContent(int from, int to, std::uint64_t size, PackageSignatures::SignedPartDigest &digest)
{
    if (size <= kChunkSize) {
        std::vector<std::uint8_t> chunk(kChunkSize);
        while (true) {
            const ssize_t got = readSome(from, chunk);
            if (got <= 0)
                return got == 0;
            digest.update(chunk.data(), static_cast<std::size_t>(got));
            if (!writeAll(to, chunk.data(), static_cast<std::size_t>(got)))
                return false;
        }
    }
    std::array<std::vector<std::uint8_t>, 2> chunks{std::vector<std::uint8_t>(kChunkSize),
                                                    std::vector<std::uint8_t>(kChunkSize)};
    BackgroundDigest hashing(digest);
    for (std::size_t turn = 0;; ++turn) {
        std::vector<std::uint8_t> &chunk = chunks[turn % 2];
        const ssize_t got = readSome(from, chunk);
        bool written = false;
        if (got > 0) {
            hashing.hand(chunk.data(), static_cast<std::size_t>(got));
            written = writeAll(to, chunk.data(), static_cast<std::size_t>(got));
        }
        if (!written) {
            // The caller reports the failed call's errno.
            const int error = errno;
            hashing.finish();
            errno = error;
            return got == 0;
        }
    }
}

} // namespace

PackageFileCopy::PackageFileCopy(const fs::path &file, const fs::path &directory)
{
    std::uint64_t size = 0;
    const Common::FileDescriptor source = openPackage(file, size);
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
    bool copied = false;
    try {
        copied = copyContent(source.get(), copy.get(), size, digest);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    if (!copied) {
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
