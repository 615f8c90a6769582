#pragma once

#include "database/RegistryRecord.h"

#include <filesystem>
#include <functional>

namespace Core::PKM {

/// The history of package installs, upgrades and removals in "var/lib/pkm/registry" under the root
/// file system, shared by every process that changes packages. Each write keeps, per package and
/// developer-key chain, only the records the new one does not make obsolete, and replaces the
/// file by one rename. Both operations run under an exclusive advisory lock on "registry.lock",
/// which orders processes, not threads. Nothing throws: failures are logged and answered false.
class Registry {
public:
    using Callback = std::function<void(const RegistryRecord &)>;

    /// Who puts the new file's name on disk: the write itself, or the caller's flush of the
    /// registry's file system that follows it. Its content is synced before it takes the name.
    enum class FolderSync { ByWrite, ByCaller };

    /// Adds the record after the compacted older ones; true once the new file is in place.
    bool writeRecord(const RegistryRecord &record, FolderSync folderSync = FolderSync::ByWrite) const;

    /// Calls the callback for every valid record in file order while holding the lock; true when
    /// the file is missing or was read to its end. The callback must neither throw nor use the
    /// registry again.
    bool foreachRecord(const Callback &callback) const;

private:
    static std::filesystem::path registryPath();
    static bool withExclusiveLock(const std::function<bool()> &function);
    static bool readRecords(const Callback &callback);
};

} // namespace Core::PKM
