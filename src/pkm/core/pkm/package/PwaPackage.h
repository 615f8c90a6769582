#pragma once

#include "package/Package.h"
#include "package/PwaSourceFiles.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Validator {
class ContentValidator;
class RpmMeta;
} // namespace Validator

namespace Core::PKM {

/// The package generated for a web application: a desktop file that starts the system browser in
/// its web-application mode, icons and a data directory. Its files are read with the rights of the
/// user who asked for it.
class PwaPackage : public Package {
public:
    /// Icon files by their size key ("<width>x<height>").
    using Icons = std::map<std::string, std::filesystem::path>;

    /// Collects what a web application is and builds its package.
    class Builder;

    PwaPackage(std::string id, std::string version, std::string architecture, PackageDeveloper developer,
               PackageSource source, std::optional<std::string> orgname, std::optional<std::string> appname,
               std::string desktopEntry, std::filesystem::path dataDirectoryPath, Icons icons, uint32_t callerUid);

    /// Writes the icons, the desktop file and the data files under the temporary directory in the
    /// package layout, each validated right after it is written with the web-application profile;
    /// the target directory is not used. Throws Common::Error BadPackageContent when validation fails.
    ExtractedPackage extract(const std::filesystem::path &tempDirectory,
                             const std::filesystem::path &targetDirectory) const override;

    const std::string &desktopEntry() const { return m_desktopEntry; }
    const std::filesystem::path &dataDirectoryPath() const { return m_dataDirectoryPath; }
    const Icons &icons() const { return m_icons; }
    uint32_t callerUid() const { return m_callerUid; }

    /// Where each file is installed: /usr/share/applications/<id>.desktop,
    /// /usr/share/icons/hicolor/<size>/apps/<id>.png and /usr/share/<id>/<relative path>.
    std::filesystem::path desktopInstallPath() const;
    std::filesystem::path iconInstallPath(const std::string &sizeKey) const;
    std::filesystem::path dataInstallPath(const std::filesystem::path &relativePath) const;

private:
    struct OpenedIcon {
        std::string sizeKey;
        std::filesystem::path source;
        std::optional<Common::FileDescriptor> file; // empty for an icon that is no plain file
    };

    std::vector<OpenedIcon> openIcons(const PwaSourceFiles &sources) const;
    Validator::RpmMeta makeRpmMeta(const std::vector<OpenedIcon> &icons,
                                   const std::vector<PwaSourceFiles::DataEntry> &dataEntries) const;
    void extractIcons(const std::filesystem::path &directory, const std::vector<OpenedIcon> &icons,
                      Validator::ContentValidator &validator) const;
    void extractDesktopFile(const std::filesystem::path &directory, Validator::ContentValidator &validator) const;
    void extractDataEntries(const std::filesystem::path &directory, const PwaSourceFiles &sources,
                            const std::vector<PwaSourceFiles::DataEntry> &entries,
                            Validator::ContentValidator &validator) const;

    std::string m_desktopEntry;
    std::filesystem::path m_dataDirectoryPath;
    Icons m_icons;
    uint32_t m_callerUid;
};

class PwaPackage::Builder {
public:
    /// Each setter replaces the earlier value and returns the builder.
    Builder &setAppname(std::string appname);
    Builder &setVersion(std::string version);
    Builder &setDeveloper(PackageDeveloper developer);
    Builder &setScopeUrl(std::string scopeUrl);
    Builder &setName(std::string name);
    /// An empty optional leaves the value as it was.
    Builder &setSplashScreenColor(const std::optional<std::string> &color);
    Builder &setOrientation(const std::optional<std::string> &orientation);
    Builder &setIconMode(const std::optional<std::string> &iconMode);
    Builder &setDataDirectoryPath(std::filesystem::path path);
    Builder &setPermissions(std::vector<std::string> permissions);
    /// The user on whose behalf the icons and data files are read (the D-Bus caller's uid).
    Builder &setCallerUid(uint32_t uid);
    /// The first icon given for a size stays.
    Builder &addIcon(std::string sizeKey, std::filesystem::path path);

    /// Throws Common::Error Internal for a missing required value, InvalidArguments for a value
    /// that the desktop file cannot carry. The builder keeps its values.
    std::shared_ptr<Package> build() const;

private:
    void checkRequiredFields() const;
    void checkValues() const;
    std::string makeDesktopEntry() const;

    std::optional<std::string> m_appname;
    std::optional<std::string> m_version;
    std::optional<PackageDeveloper> m_developer;
    std::optional<std::string> m_scopeUrl;
    std::optional<std::string> m_name;
    std::optional<std::string> m_splashScreenColor;
    std::optional<std::string> m_orientation;
    std::optional<std::string> m_iconMode;
    std::optional<std::filesystem::path> m_dataDirectoryPath;
    Icons m_icons;
    std::vector<std::string> m_permissions;
    std::optional<uint32_t> m_callerUid;
};

} // namespace Core::PKM
