/*
 * Parses the desktop file once into m_entry and runs a fixed series of checks over it, each
 * logging its own findings without stopping the rest. The check of Exec leaves the QML-only flag
 * in the logger, and the check of the application type reads it, so their order matters. Flags set
 * here stay in the logger, where validators that run later can read them. Only a file that fails
 * to parse cuts the series short.
 */
#include "validator/DesktopDefault.h"

#include "validator/DesktopGroups.h"
#include "validator/DesktopValues.h"
#include "validator/messages/DesktopMessages.h"

#include <vector>

namespace Validator {
namespace {

constexpr const char *kMainGroup = "Desktop Entry";
constexpr const char *kApplicationGroup = "X-Talvor-Application";
constexpr const char *kSplashScreenGroup = "X-Talvor-SplashScreen";
constexpr const char *kShareMethodPrefix = "X-Share Method ";
constexpr const char *kKvardaType = "kvarda-qt5";
constexpr const char *kWebAppRunner = "/usr/bin/ru.zyl.pagecraft";

// The numbers are message ids in the desktop set, so changing one changes which message is logged.
enum DesktopMessage : unsigned {
    GroupDisallowed = 2,
    QmlAppNeedsKvarda = 3,
    NotKvardaApp = 4,
    ApplicationTypeMissing = 5,
    NameMissing = 6,
    NameIllegal = 7,
    IconInvalid = 8,
    ExecInvalid = 9,
    TypeInvalid = 10,
    QmlOnlyApp = 11,
    FieldNameInvalid = 12,
    FieldValueInvalid = 13,
    ColorInvalid = 14,
    BrokenFile = 15,
};

// The fixed part of the allowed groups; checkGroups adds the share-method groups the file itself
// announces and accepts task and service groups by their prefix.
const std::set<std::string> &allowedGroups()
{
    static const std::set<std::string> groups = {
        "Desktop Entry",        "X-Application",         "X-Kestjail",  "Kestjail",
        "X-Talvor-Application", "X-Talvor-SplashScreen", "Attestation", "X-Talvor-Capabilities",
    };
    return groups;
}

const std::set<std::string> &otherApplicationTypes()
{
    static const std::set<std::string> types = {"no-invoker", "generic", "qtquick2", "qt5"};
    return types;
}

const std::set<std::string> &orientationKeys()
{
    static const std::set<std::string> keys = {
        "Orientation",
        "SmallScreenOrientation",
        "MediumScreenOrientation",
        "LargeScreenOrientation",
        "ExtraLargeScreenOrientation",
    };
    return keys;
}

const std::set<std::string> &orientationValues()
{
    static const std::set<std::string> values = {
        "None",     "All",       "PortraitMask",     "LandscapeMask",
        "Portrait", "Landscape", "PortraitInverted", "LandscapeInverted",
    };
    return values;
}

const std::set<std::string> &iconModeValues()
{
    static const std::set<std::string> values = {"Scale", "Crop"};
    return values;
}

const std::set<std::string> &splashColorKeys()
{
    static const std::set<std::string> keys = {"GradientStartColor", "GradientEndColor"};
    return keys;
}

// The space at the end of each prefix keeps a program such as "kestrane-qml-viewer" from counting
// as the runner.
bool isQmlRunner(const std::string &exec)
{
    return exec.starts_with("kestrane-qml ") || exec.starts_with("talvor-qml ");
}

// A launch form matches the whole Exec or Exec's first part before the arguments.
bool matchesForm(const std::string &exec, const std::string &form)
{
    // The size test comes first so that form.size() is a valid index into exec. With the form
    // "org.example.app", "org.example.app --new" matches and "org.example.app2" does not, because
    // a space must follow the form.
    return exec == form || (exec.size() > form.size() && exec.starts_with(form) && exec[form.size()] == ' ');
}

} // namespace

DesktopDefault::DesktopDefault(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                               std::shared_ptr<Logger> logger)
    : ISubValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void DesktopDefault::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    m_entry = AppCard::ManifestEntry::fromFilename(localFile);
    // Set before the parse result is looked at, so a file that turns out broken counts as seen
    // too.
    m_logger->setFlag(Logger::DesktopFileSeen, true);
    // The desktop validator parsed this file a moment ago; if it no longer parses, it changed
    // underneath us and nothing in it can be trusted.
    if (!m_entry) {
        m_logger->log<Messages::desktop>(BrokenFile);
        return;
    }
    checkGroups();
    checkName();
    checkIcon();
    checkType();
    checkExec();
    checkApplicationType();
}

void DesktopDefault::checkGroups()
{
    const auto groups = m_entry->groups();
    // A copy, because the share-method names differ from file to file and must not enter the
    // shared static set. With "mail" listed in X-Share-Methods, the group "X-Share Method mail"
    // becomes allowed.
    std::set<std::string> allowed = allowedGroups();
    for (const auto &method : m_entry->stringVectorValue(kMainGroup, "X-Share-Methods"))
        allowed.insert(kShareMethodPrefix + method);

    for (const auto &group : groups) {
        if (group == kApplicationGroup)
            checkApplicationGroup();
        else if (group == kSplashScreenGroup)
            checkSplashScreenGroup();
    }
    // A second pass, so that messages about the content of known groups precede those about groups
    // that should not be there.
    for (const auto &group : groups) {
        if (allowed.contains(group) || DesktopGroups::isTaskGroup(group))
            continue;
        m_logger->log<Messages::desktop>(GroupDisallowed, {group});
    }
}

// Keys are matched exactly: the orientation keys share one list of values, IconMode has its own,
// and any other key is logged by name without a look at its value.
void DesktopDefault::checkApplicationGroup()
{
    for (const auto &key : m_entry->groupKeys(kApplicationGroup)) {
        if (orientationKeys().contains(key))
            checkApplicationListValues(key, orientationValues());
        else if (key == "IconMode")
            checkApplicationListValues(key, iconModeValues());
        else
            m_logger->log<Messages::desktop>(FieldNameInvalid, {key, kApplicationGroup});
    }
}

// The entry is read as a list and each element is judged alone, so "Portrait" beside an unknown
// value logs only the unknown one.
void DesktopDefault::checkApplicationListValues(const std::string &key, const std::set<std::string> &allowed)
{
    for (const auto &value : m_entry->stringVectorValue(kApplicationGroup, key)) {
        if (!allowed.contains(value))
            m_logger->log<Messages::desktop>(FieldValueInvalid, {value, kApplicationGroup, key});
    }
}

void DesktopDefault::checkSplashScreenGroup()
{
    for (const auto &key : m_entry->groupKeys(kSplashScreenGroup)) {
        if (splashColorKeys().contains(key))
            checkSplashColor(key);
        else
            m_logger->log<Messages::desktop>(FieldNameInvalid, {key, kSplashScreenGroup});
    }
}

void DesktopDefault::checkSplashColor(const std::string &key)
{
    const auto value = m_entry->value(kSplashScreenGroup, key);
    if (!isHexColor(value))
        m_logger->log<Messages::desktop>(ColorInvalid, {value, kSplashScreenGroup, key});
}

void DesktopDefault::checkName()
{
    const auto name = m_entry->nameUnlocalized();
    if (name.empty())
        m_logger->log<Messages::desktop>(NameMissing);
    if (!isValidName(name))
        m_logger->log<Messages::desktop>(NameIllegal);
}

void DesktopDefault::checkIcon()
{
    // The icon must be the bare package name, so a path or a file extension fails. The message
    // carries the expected name, not the one found.
    if (m_entry->icon() != m_meta->name())
        m_logger->log<Messages::desktop>(IconInvalid, {m_meta->name()});
}

void DesktopDefault::checkType()
{
    if (m_entry->type() != "Application")
        m_logger->log<Messages::desktop>(TypeInvalid);
}

void DesktopDefault::checkExec()
{
    const std::string &package = m_meta->name();
    std::vector<std::string> forms;
    // Under the "pwa" profile the web runner is the only accepted program and the package name
    // plays no part. Otherwise the package may start its own binary, with or without the path, or
    // pass its name to one of the two QML runners.
    if (m_config->profileName() == "pwa")
        forms = {kWebAppRunner};
    else
        forms = {package, "/usr/bin/" + package, "kestrane-qml " + package, "talvor-qml " + package};

    const auto exec = m_entry->exec();
    // Points into forms, which must not change while this is in use.
    const std::string *matched = nullptr;
    for (const auto &form : forms) {
        if (matchesForm(exec, form)) {
            matched = &form;
            break;
        }
    }
    if (matched && matched->empty())
        return;
    if (!matched) {
        m_logger->log<Messages::desktop>(ExecInvalid);
        return;
    }
    // Reached only once Exec has matched an accepted form, so a runner started with another
    // package's name does not set the flag.
    if (isQmlRunner(exec)) {
        m_logger->setFlag(Logger::QmlOnlyApplication, true);
        m_logger->log<Messages::desktop>(QmlOnlyApp);
    }
}

// Depends on the flag that checkExec sets. For a QML-only application any type but kvarda gives
// the same message; for others, a known different type is told apart from a missing or unknown
// one.
void DesktopDefault::checkApplicationType()
{
    const auto type = m_entry->value("X-Tuvo-Application-Type");
    if (type == kKvardaType) {
        m_logger->setFlag(Logger::KvardaApplicationType, true);
        return;
    }
    if (m_logger->getFlag(Logger::QmlOnlyApplication))
        m_logger->log<Messages::desktop>(QmlAppNeedsKvarda);
    else if (otherApplicationTypes().contains(type))
        m_logger->log<Messages::desktop>(NotKvardaApp);
    else
        m_logger->log<Messages::desktop>(ApplicationTypeMissing);
}

} // namespace Validator
