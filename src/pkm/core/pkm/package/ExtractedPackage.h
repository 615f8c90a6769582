/*
 * Carries the unpacked directory and its identifying facts as one value, moved in by the
 * constructor and not checked. The accessors return references into the object, so these must not
 * outlive it.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Core::PKM {

/// A package's content unpacked into a temporary directory, with the facts the database stores it by.
class ExtractedPackage {
public:
    ExtractedPackage(std::filesystem::path directory, std::string id, std::string version,
                     std::optional<std::string> orgName, std::optional<std::string> appName)
        : m_directory(std::move(directory))
        , m_id(std::move(id))
        , m_version(std::move(version))
        , m_orgName(std::move(orgName))
        , m_appName(std::move(appName))
    {
    }

    const std::filesystem::path &directory() const { return m_directory; }
    const std::string &id() const { return m_id; }
    const std::string &version() const { return m_version; }
    const std::optional<std::string> &orgName() const { return m_orgName; }
    const std::optional<std::string> &appName() const { return m_appName; }

private:
    // Only the path is held: destroying this object leaves the directory on disk.
    std::filesystem::path m_directory;
    std::string m_id;
    std::string m_version;
    // An absent name is kept apart from an empty one.
    std::optional<std::string> m_orgName;
    std::optional<std::string> m_appName;
};

} // namespace Core::PKM
