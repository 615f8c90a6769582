#pragma once

#include "package/ExtractedPackage.h"
#include "package/PackageDeveloper.h"
#include "package/PackageSource.h"

#include <filesystem>
#include <optional>
#include <string>

namespace Core::PKM {

/// A package that an operation installs, upgrades or finishes. Created together with its shared
/// pointer as its concrete kind, held and passed as std::shared_ptr<Package>, never copied, never
/// changed after construction.
class Package {
public:
    Package(std::string id, std::string version, std::string architecture, PackageDeveloper developer,
            PackageSource source, std::optional<std::string> orgname, std::optional<std::string> appname);
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;
    virtual ~Package() = default;

    const std::string &id() const { return m_id; }
    const std::string &version() const { return m_version; }
    const std::string &architecture() const { return m_architecture; }
    const PackageDeveloper &developer() const { return m_developer; }
    const PackageSource &source() const { return m_source; }
    const std::optional<std::string> &orgname() const { return m_orgname; }
    const std::optional<std::string> &appname() const { return m_appname; }

    /// Unpacks (or generates) the content under the temporary directory and validates it there;
    /// links that leave their own directory point into the target directory, where the content
    /// goes next. Failures are Common::Error.
    virtual ExtractedPackage extract(const std::filesystem::path &tempDirectory,
                                     const std::filesystem::path &targetDirectory) const = 0;

private:
    std::string m_id;
    std::string m_version;
    std::string m_architecture;
    PackageDeveloper m_developer;
    PackageSource m_source;
    std::optional<std::string> m_orgname;
    std::optional<std::string> m_appname;
};

} // namespace Core::PKM
