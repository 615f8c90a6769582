/*
 * Stores the package history as a text file with one record per line, which each write replaces as
 * a whole. Writing reads the old records, drops those the new one makes obsolete, writes the rest
 * and the new one to a ".next" file, syncs it and renames it over the registry. Reading passes
 * each valid record to a callback. Both run under a lock on a separate file, because the rename
 * puts a different file under the registry's name and a lock on the old one would no longer
 * exclude anybody.
 */
#include "database/Registry.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

fs::path withSuffix(const fs::path &path, const char *suffix)
{
    return fs::path(path.string() + suffix);
}

// Must directly follow the failed call, since other calls in between may change errno.
void logSystemError()
{
    Log(LogLevel::Error) << std::strerror(errno);
    Log(LogLevel::Error) << "Couldn't get an exclusive registry lock";
}

bool createLockFile(const fs::path &lockPath)
{
    try {
        Common::Fs::createDirectories(lockPath.parent_path());
    } catch (const Common::Error &) {
        // Opening the lock file below reports it.
    }
    // Only the lock on this file matters, not its content, so truncating it while another process
    // holds the lock does no harm. The descriptor is closed before locking starts, because closing
    // any descriptor of a file drops the process's fcntl locks on it.
    const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Log(LogLevel::Error) << "Couldn't create the registry lock file: " << lockPath;
        return false;
    }
    ::close(fd);
    return true;
}

// A length of zero from the start covers the whole file, whatever its size. The call waits until
// the lock is granted, and is repeated when a signal interrupts the wait.
bool lockWholeFile(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int result = 0;
    while ((result = ::fcntl(fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// Newest first: a record belongs to the new record's chain when it is of the same package under a
// key of the chain, and brings its own earlier keys into the chain.
std::vector<RegistryRecord> compacted(const std::vector<RegistryRecord> &records, const RegistryRecord &added)
{
    std::set<std::string> chain(added.prevKeyIds().begin(), added.prevKeyIds().end());
    chain.insert(added.keyId());
    std::vector<bool> kept(records.size(), true);
    // Suppose the file holds an Install and then an Upgrade, both under key A, and an Upgrade to
    // key B with previous key A is added. The chain is A and B, so the old Upgrade goes and the
    // Install stays. Were a Remove added instead, both would go and only the Remove would be left.
    for (size_t i = records.size(); i-- > 0;) {
        const RegistryRecord &record = records[i];
        if (record.packageId() != added.packageId() || !chain.contains(record.keyId()))
            continue;
        chain.insert(record.prevKeyIds().begin(), record.prevKeyIds().end());
        kept[i] = added.event() == RegistryEvent::Upgrade && record.event() == RegistryEvent::Install;
    }
    std::vector<RegistryRecord> result;
    for (size_t i = 0; i < records.size(); ++i) {
        if (kept[i])
            result.push_back(records[i]);
    }
    return result;
}

bool writeNextFile(const fs::path &nextPath, const std::vector<RegistryRecord> &records, const RegistryRecord &added)
{
    try {
        Common::Fs::createDirectories(nextPath.parent_path());
    } catch (const Common::Error &) {
        // Writing the next file below reports it.
    }
    // Truncating discards what an interrupted write left here. A stream that fails stays failed,
    // so the single test after closing covers opening, writing and flushing.
    std::ofstream out(nextPath, std::ios::trunc);
    for (const auto &record : records)
        out << record.toLine() << '\n';
    out << added.toLine() << '\n';
    out.flush();
    out.close();
    // On disk before it replaces the registry: a power cut must not leave an empty one.
    if (out && Common::Fs::syncPath(nextPath))
        return true;
    Log(LogLevel::Error) << "Couldn't write records to the next registry: " << nextPath;
    return false;
}

} // namespace

bool Registry::writeRecord(const RegistryRecord &record, FolderSync folderSync) const
{
    return withExclusiveLock([&record, folderSync] {
        std::vector<RegistryRecord> records;
        // Reading and replacing happen under one lock, or a record added by another process in
        // between would be lost. A failed read must stop the write, which would otherwise replace
        // the history with the new record alone.
        if (!readRecords([&records](const RegistryRecord &read) { records.push_back(read); })) {
            Log(LogLevel::Error) << "Couldn't load registry records";
            return false;
        }
        const fs::path path = registryPath();
        const fs::path nextPath = withSuffix(path, ".next");
        if (!writeNextFile(nextPath, compacted(records, record), record))
            return false;
        try {
            Common::Fs::move(nextPath, path);
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << e.what();
            Log(LogLevel::Error) << "Couldn't atomically update registry: " << nextPath << " -> " << path;
            return false;
        }
        // The rename has already happened, so false from here means that the record is in the
        // registry but may not survive a power cut.
        if (folderSync == FolderSync::ByWrite && !Common::Fs::syncPath(path.parent_path())) {
            Log(LogLevel::Error) << "Couldn't write the registry's folder to disk: " << path.parent_path();
            return false;
        }
        return true;
    });
}

bool Registry::foreachRecord(const Callback &callback) const
{
    return withExclusiveLock([&callback] { return readRecords(callback); });
}

fs::path Registry::registryPath()
{
    return Common::Fs::rootFsPath() / "var/lib/pkm/registry";
}

bool Registry::withExclusiveLock(const std::function<bool()> &function)
{
    const fs::path lockPath = withSuffix(registryPath(), ".lock");
    if (!createLockFile(lockPath))
        return false;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        logSystemError();
        return false;
    }
    if (!lockWholeFile(fd, F_WRLCK)) {
        logSystemError();
        ::close(fd);
        return false;
    }
    // Stays false when the function throws. The exception ends here, so the lock is released and
    // the descriptor closed on this path too.
    bool result = false;
    try {
        result = function();
    } catch (const std::exception &e) {
        Log(LogLevel::Error) << e.what();
    }
    lockWholeFile(fd, F_UNLCK);
    ::close(fd);
    return result;
}

bool Registry::readRecords(const Callback &callback)
{
    const fs::path path = registryPath();
    // A missing file is an empty history and not a failure, which lets the first write create it.
    if (!Common::Fs::exists(path))
        return true;
    // A directory opens as a stream too, and then reads as if it were empty.
    std::ifstream in(path);
    if (!in || !Common::Fs::isRegularFile(path)) {
        Log(LogLevel::Error) << "Couldn't open registry: " << path;
        return false;
    }
    // Lines that don't parse are logged and not passed on, so a rewrite leaves them out as well.
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (const auto record = RegistryRecord::fromLine(line))
            callback(*record);
        else
            Log(LogLevel::Warning) << "Bad registry record found: '" << line << "'";
    }
    return true;
}

} // namespace Core::PKM
