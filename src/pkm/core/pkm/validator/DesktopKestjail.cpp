/*
 * Checks the sandbox group of a desktop file: its name and keys, the organization and application
 * names against the package name, permissions, system service and launcher requirement.
 * checkGroups picks the group in effect, and later checks read keys from that one. The name check
 * notes a dash, the D-Bus and service checks decide whether it does harm, and the last check logs
 * the result. The launcher check reads a flag that DesktopDefault sets, so that validator must run
 * earlier; the flag set here for a missing group stops DesktopIntents.
 */
#include "validator/DesktopKestjail.h"

#include "validator/DesktopGroups.h"
#include "validator/messages/KestjailMessages.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace Validator {
namespace {

constexpr const char *kMdmProfile = "mdm";
constexpr size_t kMaxPackageNameLength = 80;
constexpr const char *kSystemServiceDirectory = "/usr/libexec/";
constexpr const char *kSystemServiceUser = "kestrane-mdm";
constexpr const char *kSystemServiceGroup = "privileged";
constexpr std::string_view kOrgNameCharacters = "0123456789abcdefghijklmnopqrstuvwxyz._-";
constexpr std::array<const char *, 4> kReservedNameParts = {".instance_", ".task_", ".talvor_", ".service_"};
constexpr std::array<const char *, 2> kLauncherPackages = {"libkestraneapp-launcher", "libtalvorapp-launcher"};
constexpr std::array<const char *, 3> kSystemServiceKeys = {"ExecSystemService", "ExecSystemServiceUser",
                                                            "ExecSystemServiceGroup"};

enum KestjailMessage : unsigned {
    MultipleSections = 0,
    NoSection = 1,
    DeprecatedSection = 2,
    KeyNotAllowed = 3,
    PermissionNotAllowed = 4,
    KestjailSection = 5,
    AppNameIllegal = 6,
    AppNameReserved = 7,
    NamesFormNoPackageName = 8,
    PackageNameTooLong = 9,
    OrgNameIllegal = 10,
    OrgNameStartsWithNumber = 11,
    OrgNameNotReverseDomain = 12,
    DashWarning = 13,
    DashError = 14,
    SystemServicePath = 15,
    SystemServiceIncomplete = 16,
    SystemServiceAccount = 17,
    InvalidRequires = 19,
    LauncherRequired = 20,
};

const std::set<std::string> &sandboxKeys()
{
    static const std::set<std::string> keys = {
        "Permissions", "OrganizationName", "ApplicationName", "ExecDBus", "ExportDBusInterfaces", "Intents",
    };
    return keys;
}

const std::set<std::string> &mdmSandboxKeys()
{
    static const std::set<std::string> keys = {
        "ExecSystemService",
        "ExecSystemServiceUser",
        "ExecSystemServiceGroup",
        "ExecSystemServiceAutostart",
    };
    return keys;
}

// Compares ranges instead of calling std::isalpha, whose answer depends on the locale and which
// must not be given a negative char.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A digit or dot may appear in the name but not start it: "app2.x" passes, "2app" does not. The
// test for empty comes first because front() and begin() + 1 need at least one character.
bool isValidApplicationName(const std::string &name)
{
    if (name.empty())
        return false;
    const auto first = name.front();
    if (!isAsciiLetter(first) && first != '-' && first != '_')
        return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-' || c == '.'; });
}

// A label starts at the beginning or after a dot, so "org.7zip" is caught and "org.zip7" is not.
// Testing i == 0 first keeps the index i - 1 from wrapping around.
bool startsLabelWithDigit(const std::string &name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        if (isAsciiDigit(name[i]) && (i == 0 || name[i - 1] == '.'))
            return true;
    }
    return false;
}

// Needs at least two non-empty labels: "org.example" passes, while "org", "org." and
// "org..example" fail.
bool isReverseDomain(const std::string &name)
{
    return !name.empty() && name.front() != '.' && name.back() != '.' && name.find('.') != std::string::npos &&
           name.find("..") == std::string::npos;
}

// "Pictures@Shared" names a permission shared with another application; such entries are granted
// by their owner, not by the profile.
bool isSharedPermission(const std::string &permission)
{
    // Exactly one "@" with text on both sides counts. "Pictures@" and "a@b@c" are therefore
    // compared with the profile like ordinary permissions.
    const auto at = permission.find('@');
    return at != std::string::npos && at != 0 && at + 1 != permission.size() &&
           permission.find('@', at + 1) == std::string::npos;
}

} // namespace

DesktopKestjail::DesktopKestjail(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                                 std::shared_ptr<Logger> logger)
    : ISubValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void DesktopKestjail::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    m_entry = AppCard::ManifestEntry::fromFilename(localFile);
    if (!m_entry)
        return;
    const bool hasSandboxGroup =
        std::any_of(DesktopGroups::sandboxGroupNames.begin(), DesktopGroups::sandboxGroupNames.end(),
                    [this](const char *name) { return m_entry->containsGroup(name); });
    if (!hasSandboxGroup) {
        m_logger->log<Messages::kestjail>(NoSection);
        // Makes DesktopIntents skip this package, since it has no group to read intents and
        // permissions from.
        m_logger->setFlag(Logger::NoSandboxSection, true);
        return;
    }
    // Must come first, because it sets m_sandboxGroup, which the key, D-Bus and service checks
    // use. checkApplicationName must likewise precede the D-Bus and service checks, and these must
    // precede checkDashInName.
    checkGroups();
    checkKeys();
    checkOrganizationName();
    checkApplicationName();
    checkReservedNameParts();
    checkPackageName();
    checkDBusEntry();
    checkSystemService();
    checkPermissions();
    checkLauncherLibrary();
    checkDashInName();
}

void DesktopKestjail::checkGroups()
{
    if (m_entry->containsGroup("Kestjail"))
        m_logger->log<Messages::kestjail>(KestjailSection);
    const auto present = std::count_if(DesktopGroups::sandboxGroupNames.begin(), DesktopGroups::sandboxGroupNames.end(),
                                       [this](const char *name) { return m_entry->containsGroup(name); });
    // Not null here, since validate has already returned when none of the names is present; the
    // string_view below depends on that.
    m_sandboxGroup = DesktopGroups::sandboxGroupOf(*m_entry);
    // The deprecation message is given only when X-Kestjail stands alone; beside another sandbox
    // group, MultipleSections is logged instead.
    if (present > 1)
        m_logger->log<Messages::kestjail>(MultipleSections);
    else if (std::string_view(m_sandboxGroup) == "X-Kestjail")
        m_logger->log<Messages::kestjail>(DeprecatedSection);
}

void DesktopKestjail::checkKeys()
{
    // The system service keys are accepted under the mdm profile only; under any other they are
    // logged as not allowed.
    const bool mdm = m_config->profileName() == kMdmProfile;
    for (const auto &key : m_entry->groupKeys(m_sandboxGroup)) {
        if (sandboxKeys().contains(key) || (mdm && mdmSandboxKeys().contains(key)))
            continue;
        m_logger->log<Messages::kestjail>(KeyNotAllowed, {key});
    }
}

// The three tests are independent, so one name can give several messages. "7zip" has legal
// characters but starts with a digit and has no dot, which logs two.
void DesktopKestjail::checkOrganizationName()
{
    const auto name = m_entry->appOrgname();
    if (name.empty() || name.find_first_not_of(kOrgNameCharacters) != std::string::npos)
        m_logger->log<Messages::kestjail>(OrgNameIllegal);
    if (startsLabelWithDigit(name))
        m_logger->log<Messages::kestjail>(OrgNameStartsWithNumber);
    if (!isReverseDomain(name))
        m_logger->log<Messages::kestjail>(OrgNameNotReverseDomain);
}

void DesktopKestjail::checkApplicationName()
{
    const auto name = m_entry->appName();
    if (!isValidApplicationName(name))
        m_logger->log<Messages::kestjail>(AppNameIllegal);
    if (name.find('-') != std::string::npos) {
        m_nameHasDash = true;
        m_logger->log<Messages::kestjail>(DashWarning);
    }
}

// The parts are searched anywhere in the name and each one found is logged, so
// "a.task_b.service_c" gives two messages.
void DesktopKestjail::checkReservedNameParts()
{
    const auto name = m_entry->appName();
    for (const char *part : kReservedNameParts) {
        if (name.find(part) != std::string::npos)
            m_logger->log<Messages::kestjail>(AppNameReserved, {part});
    }
}

void DesktopKestjail::checkPackageName()
{
    const std::string &package = m_meta->name();
    if (package.size() > kMaxPackageNameLength)
        m_logger->log<Messages::kestjail>(PackageNameTooLong);
    // "org.example" and "app" must give the package name "org.example.app" exactly, letter case
    // included.
    if (package != m_entry->appOrgname() + "." + m_entry->appName())
        m_logger->log<Messages::kestjail>(NamesFormNoPackageName);
}

void DesktopKestjail::checkDBusEntry()
{
    // The presence of the key matters here, not its value: with ExecDBus declared, a dash in the
    // application name becomes an error.
    if (m_entry->contains(m_sandboxGroup, "ExecDBus"))
        m_dashBreaksExec = m_nameHasDash;
}

// The three service keys are all or nothing. With none, nothing is checked; with one or two, only
// the incomplete declaration is logged, as path and account could not be judged properly.
// ExecSystemServiceAutostart does not count towards the three.
void DesktopKestjail::checkSystemService()
{
    if (m_config->profileName() != kMdmProfile)
        return;
    const auto declared = std::count_if(kSystemServiceKeys.begin(), kSystemServiceKeys.end(),
                                        [this](const char *key) { return m_entry->contains(m_sandboxGroup, key); });
    if (declared == 0)
        return;
    // count_if returns a signed number, and the cast avoids comparing it with an unsigned size.
    if (declared < static_cast<long>(kSystemServiceKeys.size())) {
        m_logger->log<Messages::kestjail>(SystemServiceIncomplete);
        return;
    }
    m_dashBreaksExec = m_nameHasDash;
    // The slash at the end keeps the directory of a package such as "org.example.app2" from
    // passing for "org.example.app".
    const auto directory = std::string(kSystemServiceDirectory) + m_meta->name() + "/";
    if (!m_entry->value(m_sandboxGroup, "ExecSystemService").starts_with(directory))
        m_logger->log<Messages::kestjail>(SystemServicePath);
    if (m_entry->value(m_sandboxGroup, "ExecSystemServiceUser") != kSystemServiceUser ||
        m_entry->value(m_sandboxGroup, "ExecSystemServiceGroup") != kSystemServiceGroup)
        m_logger->log<Messages::kestjail>(SystemServiceAccount);
}

void DesktopKestjail::checkPermissions()
{
    for (const auto &permission : m_entry->appPermissions()) {
        if (isSharedPermission(permission))
            continue;
        if (!m_config->permissions().matches(permission))
            m_logger->log<Messages::kestjail>(PermissionNotAllowed, {permission});
    }
}

// The rule works both ways: a QML-only application must require at least one launcher package, and
// any other application must require neither. In the second case each launcher requirement found
// is logged separately.
void DesktopKestjail::checkLauncherLibrary()
{
    const bool qmlOnly = m_logger->getFlag(Logger::QmlOnlyApplication);
    bool pending = qmlOnly;
    for (const auto &require : m_meta->requirements()) {
        if (std::find(kLauncherPackages.begin(), kLauncherPackages.end(), require) == kLauncherPackages.end())
            continue;
        if (qmlOnly)
            pending = false;
        else
            m_logger->log<Messages::kestjail>(InvalidRequires, {require});
    }
    if (pending)
        m_logger->log<Messages::kestjail>(LauncherRequired);
}

void DesktopKestjail::checkDashInName()
{
    // An error when ExecDBus or a complete system service was declared, otherwise a warning.
    if (m_dashBreaksExec)
        m_logger->log<Messages::kestjail>(DashError);
    else if (m_nameHasDash)
        m_logger->log<Messages::kestjail>(DashWarning);
}

} // namespace Validator
