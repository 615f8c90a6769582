#pragma once

#include "foundation/Error.h"

#include <PackageSignatures/Database.h>
#include <PackageSignatures/Error.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace Core::PKM {

/// The package-signature database as the package steps use it: one connection for the process,
/// so that a check, a record and a removal do not each pay for opening the file and reading its
/// schema. It is opened again whenever the file at the library's path is no longer the one it
/// opened (another root, a file moved or replaced), and after any failure, so that work never
/// goes to a file that nobody reads. Callers on different threads take turns.
class SignatureDatabase {
public:
    static SignatureDatabase &shared();

    /// Runs work on the database. The library's own exceptions become Common::Error Internal with
    /// their text, so that the operation fails, is rolled back and answered like any other failure.
    template <typename Work>
    auto use(Work &&work)
    {
        std::lock_guard lock(m_mutex);
        try {
            return work(current());
        } catch (const PackageSignatures::Error &error) {
            close();
            throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal), error.what());
        } catch (...) {
            close();
            throw;
        }
    }

private:
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity &) const = default;
    };

    static std::optional<FileIdentity> identityOf(const std::filesystem::path &path);

    PackageSignatures::Database &current();
    void close();

    std::mutex m_mutex;
    std::optional<PackageSignatures::Database> m_database;
    std::filesystem::path m_path;
    std::optional<FileIdentity> m_identity;
};

} // namespace Core::PKM
