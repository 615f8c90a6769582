/*
 * Gathers the parts of a web-application package and turns them into a PwaPackage with a finished
 * desktop file. The setters store values unchecked; build tests them in two passes, first that the
 * required ones are there, then that their text fits, and only then puts them together. That order
 * matters, since the second pass and makeDesktopEntry read the required optionals without asking,
 * and the desktop file takes their text unescaped.
 */
#include "package/PwaPackage.h"

#include "foundation/Error.h"
#include "database/PackageNames.h"

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <regex>

namespace Core::PKM {
namespace {

const std::string BrowserApplicationId = "ru.zyl.pagecraft";
const std::string Architecture = "noarch";
const std::string RunnerPermission = "PwaRunner";

// Tests presence only: an empty string that was set counts as given.
template <typename Value>
void require(const std::optional<Value> &value, const std::string &message)
{
    if (!value)
        throwError(Common::ErrorCode::Internal, message);
}

// A line feed or any other control character would end the desktop file's line and add keys or
// groups of the caller's choosing.
void refuseControlCharacters(const std::string &value, const std::string &what)
{
    // char may be signed: byte 0xD0 of a UTF-8 letter would then be -48 and fall below 0x20. As
    // unsigned it is 208 and passes, so names outside ASCII are accepted.
    const bool hasControl = std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (hasControl)
        throwError(Common::ErrorCode::InvalidArguments, "The " + what + " of a PWA package contains a control character");
}

// An optional value that was never set has nothing to refuse.
void refuseControlCharacters(const std::optional<std::string> &value, const std::string &what)
{
    if (value)
        refuseControlCharacters(*value, what);
}

// regex_match wants the whole key to fit, so "48x48" passes while "48" and "48x48/a" do not. The
// key becomes a folder name in the icon paths, where a slash or dots would lead elsewhere.
void checkIconSizeKey(const std::string &key)
{
    static const std::regex sizeKey("[0-9]+x[0-9]+");
    if (!std::regex_match(key, sizeKey))
        throwError(Common::ErrorCode::InvalidArguments, "Invalid icon size of a PWA package: " + key);
}

std::string mimeTypeOf(const std::string &scopeUrl)
{
    if (scopeUrl.ends_with('/'))
        return "x-url-handler/" + scopeUrl + "*";
    return "x-url-handler/" + scopeUrl + ";x-url-handler/" + scopeUrl + "/*";
}

} // namespace

PwaPackage::Builder &PwaPackage::Builder::setAppname(std::string appname)
{
    m_appname = std::move(appname);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setVersion(std::string version)
{
    m_version = std::move(version);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setDeveloper(PackageDeveloper developer)
{
    m_developer = std::move(developer);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setScopeUrl(std::string scopeUrl)
{
    m_scopeUrl = std::move(scopeUrl);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setName(std::string name)
{
    m_name = std::move(name);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setSplashScreenColor(const std::optional<std::string> &color)
{
    if (color)
        m_splashScreenColor = color;
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setOrientation(const std::optional<std::string> &orientation)
{
    if (orientation)
        m_orientation = orientation;
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setIconMode(const std::optional<std::string> &iconMode)
{
    if (iconMode)
        m_iconMode = iconMode;
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setDataDirectoryPath(std::filesystem::path path)
{
    m_dataDirectoryPath = std::move(path);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setPermissions(std::vector<std::string> permissions)
{
    m_permissions = std::move(permissions);
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::setCallerUid(uint32_t uid)
{
    m_callerUid = uid;
    return *this;
}

PwaPackage::Builder &PwaPackage::Builder::addIcon(std::string sizeKey, std::filesystem::path path)
{
    // try_emplace does nothing for a size already present; the form of the key is checked later,
    // in build.
    m_icons.try_emplace(std::move(sizeKey), std::move(path));
    return *this;
}

std::shared_ptr<Package> PwaPackage::Builder::build() const
{
    checkRequiredFields();
    checkValues();
    // For the appname "notes" the package id is "ru.zyl.pagecraft.notes". The builder's values are
    // copied, not moved, so build can be called again on the same builder.
    return std::make_shared<PwaPackage>(BrowserApplicationId + "." + *m_appname, *m_version, Architecture, *m_developer,
                                        PackageSource(WebPwaSourceKeyId, "", {}), BrowserApplicationId, *m_appname,
                                        makeDesktopEntry(), *m_dataDirectoryPath, m_icons, *m_callerUid);
}

void PwaPackage::Builder::checkRequiredFields() const
{
    require(m_appname, "Missing appname to create a PWA package");
    require(m_version, "Missing version to create a PWA package");
    require(m_developer, "Missing developer to create a PWA package");
    require(m_scopeUrl, "Missing scope URL to create a PWA package");
    require(m_name, "Missing name for the application grid to create a PWA package");
    require(m_dataDirectoryPath, "Missing data directory path to create a PWA package");
    require(m_callerUid, "Missing the caller's user id to create a PWA package");
}

void PwaPackage::Builder::checkValues() const
{
    refuseControlCharacters(*m_appname, "application name");
    // The whole id is checked, prefix included, since that is what names the package, its desktop
    // file and its icons.
    checkPackageId(BrowserApplicationId + "." + *m_appname);
    refuseControlCharacters(*m_scopeUrl, "scope URL");
    refuseControlCharacters(*m_name, "name");
    for (const auto &permission : m_permissions)
        refuseControlCharacters(permission, "permission");
    refuseControlCharacters(m_splashScreenColor, "splash screen color");
    refuseControlCharacters(m_orientation, "orientation");
    refuseControlCharacters(m_iconMode, "icon mode");
    for (const auto &icon : m_icons)
        checkIconSizeKey(icon.first);
}

std::string PwaPackage::Builder::makeDesktopEntry() const
{
    std::vector<std::string> permissions = m_permissions;
    // Added only when not yet listed: "Internet" becomes "Internet;PwaRunner", while a list that
    // already names it stays as it is.
    if (std::find(permissions.begin(), permissions.end(), RunnerPermission) == permissions.end())
        permissions.push_back(RunnerPermission);

    std::vector<std::string> lines = {
        "[Desktop Entry]",
        "Type=Application",
        "X-Tuvo-Application-Type=kvarda-qt5",
        "Exec=/usr/bin/" + BrowserApplicationId + " --pwa",
        "Icon=" + BrowserApplicationId + "." + *m_appname,
        "MimeType=" + mimeTypeOf(*m_scopeUrl),
        "Name=" + *m_name,
        "",
        "[X-Application]",
        "Permissions=" + boost::algorithm::join(permissions, ";"),
        "OrganizationName=" + BrowserApplicationId,
        "ApplicationName=" + *m_appname,
    };
    if (m_splashScreenColor) {
        lines.insert(lines.end(), {"", "[X-Talvor-SplashScreen]", "GradientStartColor=" + *m_splashScreenColor,
                                   "GradientEndColor=" + *m_splashScreenColor});
    }
    // Both keys share one group, so its header is written once if either is set. A key belongs to
    // the nearest header above it, so no other group may come between this one and the two keys.
    if (m_orientation || m_iconMode)
        lines.insert(lines.end(), {"", "[X-Talvor-Application]"});
    if (m_orientation)
        lines.push_back("Orientation=" + *m_orientation);
    if (m_iconMode)
        lines.push_back("IconMode=" + *m_iconMode);
    // join puts line breaks only between the lines, so the last line needs its own.
    return boost::algorithm::join(lines, "\n") + "\n";
}

} // namespace Core::PKM
