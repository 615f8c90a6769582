#pragma once

#include "PackageSignatures/Certificate.h"
#include "PackageSignatures/Cms.h"
#include "PackageSignatures/Group.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PackageSignatures {

/// The certificates of installed packages, their developers' earlier keys and the blacklisted keys.
class Database {
public:
    /// Results of checkPackage; any value other than those named refuses nothing.
    enum CheckResult : int {
        Accepted = 0,
        NoDeveloperSignature = 1,
        DeveloperMismatch = 3,
        KeySuperseded = 5,
        KeyBlacklisted = 6,
    };

    /// "var/lib/pkgseal/packages.sqlite3" under rootPath().
    static std::string defaultPath();

    /// Opens the database, creating it when missing; throws Error when it cannot be opened.
    explicit Database(std::string_view path);
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    ~Database();

    /// Whether a package with these signatures may take the place of what is recorded for the id,
    /// by the rules of PackageSignatures.h. systemDeveloper: whether the caller takes the developer
    /// certificate for the system one.
    int checkPackage(std::string_view packageId, const std::vector<Cms> &cmses, bool systemDeveloper) const;
    /// Records the package's certificates and its developer's earlier keys, replacing an earlier
    /// record of the id. False when the signatures hold no developer certificate or the write fails.
    bool insertPackage(std::string_view packageId, const std::vector<Cms> &cmses);
    bool packageExists(std::string_view packageId) const;
    std::optional<Certificate> packageCertificateWithGroup(std::string_view packageId, Group group) const;
    /// How many recorded packages use the certificate (in any group).
    std::size_t certificateReferences(const Certificate &certificate) const;
    /// False when the package is not recorded or the write fails.
    bool removePackage(std::string_view packageId);
    /// The recorded package ids in ascending order.
    std::vector<std::string> packages() const;
    /// Refuses every later package whose developer key has this id.
    void blacklistKey(std::string_view keyId);

private:
    struct Store;
    std::unique_ptr<Store> m_store;
};

} // namespace PackageSignatures
