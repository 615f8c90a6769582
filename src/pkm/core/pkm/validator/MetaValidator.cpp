/*
 * Applies the packaging rules to the header fields and file list of one package. The constructor
 * copies its inputs and indexes the paths; validate() then runs the checks one after another. No
 * check stops the run: each records its findings in the shared logger, which gives the verdict at
 * the end. File entries are dispatched by the type bits of their mode, while the link and
 * empty-directory rules also need the path indexes, since they relate one entry to the others.
 */
#include "validator/MetaValidator.h"

#include "validator/messages/MetaMessages.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Validator {
namespace {

// POSIX mode bits, in octal. The type must be masked and compared as a whole, because the types
// share bits: 0120000 (link) also contains 0100000 (regular file).
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kDirectory = 0040000;
constexpr unsigned kRegularFile = 0100000;
constexpr unsigned kSymlink = 0120000;
// Set-user-ID, set-group-ID and sticky bit.
constexpr unsigned kSpecialBits = 04000 | 02000 | 01000;
constexpr unsigned kOwnerExecute = 0100;
constexpr unsigned kGroupOrOthersWrite = 020 | 02;

constexpr std::array<std::string_view, 7> kForbiddenEndings{".git", ".svn", ".hg", ".bzr", ".cvs", ".DS_Store", ".swp"};

// These numbers select the text in Messages::meta, so they must stay in step with that message
// set, as must the arguments given at each log call.
enum MetaMessage : unsigned {
    NotReverseDomain = 0,
    UnstableDependency = 1,
    DependencyNotAllowed = 2,
    ProvideNotAllowed = 3,
    ProvideMissing = 4,
    ConflictNotAllowed = 5,
    ConflictMissing = 6,
    ObsoleteNotAllowed = 7,
    VendorDiscouraged = 8,
    VendorNotAllowed = 9,
    ScriptsNotAllowed = 10,
    SpecialBits = 11,
    MustNotBeExecutable = 12,
    WritableError = 13,
    WritableWarning = 14,
    UserNotRoot = 15,
    GroupNotRoot = 16,
    SymlinkNotice = 17,
    SymlinkTargetNotAllowed = 18,
    UnreadableAttributes = 19,
    ForbiddenExtension = 20,
    EmptyDirectory = 21,
    UnusableName = 22,
};

// At least three non-empty components separated by single dots. Written out rather than as a
// regular expression, whose recursive matcher a long name of a package's choosing could exhaust.
bool isReverseDomainPackageName(const std::string &name)
{
    // For "org.example.app" the dots at 3 and 11 delimit three components, so the name passes. An
    // empty name, a leading or trailing dot and "org..app" each produce a component with end ==
    // start and fail at once.
    size_t components = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string::npos ? name.size() : dot;
        if (end == start)
            return false;
        ++components;
        if (dot == std::string::npos)
            return components >= 3;
        start = dot + 1;
    }
}

// The name becomes a path component of the package's directories and database entries.
bool isUsableAsFileName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; the cast keeps UTF-8 names usable.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == ' ' || byte < 0x20 || byte == 0x7f;
    });
}

bool contains(const std::vector<std::string> &list, const std::string &entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// "/a/b" gives "/a" and "/a" gives an empty string; a path without a slash comes back unchanged.
std::string withoutLastComponent(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

const char *kindOf(const FileInfo &file)
{
    return (file.mode & kTypeMask) == kDirectory ? "directory" : "file";
}

} // namespace

// m_packageName is read through m_meta, so m_meta must stay declared before it in the class:
// members are initialised in declaration order.
MetaValidator::MetaValidator(const Config &config, const RpmMeta &meta)
    : m_config(std::make_shared<Config>(config))
    , m_meta(std::make_shared<RpmMeta>(meta))
    , m_logger(std::make_shared<Logger>())
    , m_packageName(m_meta->name())
{
    for (const auto &file : m_meta->files())
        m_filePaths.insert(file.path);
    // The set answers whether an exact path is packaged; the sorted list answers whether anything
    // lies below a directory.
    m_sortedPaths = m_meta->paths();
    std::sort(m_sortedPaths.begin(), m_sortedPaths.end());
}

// The order of the checks decides only the order of the messages. Whether the findings fail the
// package also depends on whether the configuration has validation enabled.
bool MetaValidator::validate()
{
    checkName();
    checkVendor();
    checkProvides();
    checkConflicts();
    checkObsoletes();
    checkRequires();
    checkScripts();
    checkFiles();
    checkEmptyDirectories();
    return m_logger->failed(m_config->validationEnabled());
}

void MetaValidator::setColored(bool colored)
{
    Logger::setColored(colored);
}

void MetaValidator::checkName()
{
    if (!isReverseDomainPackageName(m_packageName))
        m_logger->log<Messages::meta>(NotReverseDomain);
    if (!isUsableAsFileName(m_packageName))
        m_logger->log<Messages::meta>(UnusableName);
}

void MetaValidator::checkVendor()
{
    const std::string &vendor = m_meta->vendor();
    if (vendor.empty())
        return;
    m_logger->log<Messages::meta>(vendor == "orvin" ? VendorDiscouraged : VendorNotAllowed, {vendor});
}

void MetaValidator::checkProvides()
{
    // An exclusive capability must be both provided and conflicted with, the RPM idiom that keeps
    // two packages with the same capability from being installed together. An empty value switches
    // the requirement off.
    const std::string &exclusive = m_config->exclusiveCapability();
    if (!exclusive.empty() && !contains(m_meta->provides(), exclusive))
        m_logger->log<Messages::meta>(ProvideMissing, {exclusive});
    for (const auto &provide : m_meta->provides()) {
        if (!isAcceptedProvide(provide))
            m_logger->log<Messages::meta>(ProvideNotAllowed, {provide});
    }
}

bool MetaValidator::isAcceptedProvide(const std::string &provide) const
{
    // The package name is compared as a prefix, so forms with a suffix, such as the name followed
    // by an architecture in parentheses, are accepted too.
    if (provide == "application()" || provide.starts_with(m_packageName))
        return true;
    if (provide == "application(" + m_packageName + ".desktop)" || provide == m_config->exclusiveCapability())
        return true;
    const std::string_view prefix = "mimehandler(";
    if (provide.size() <= prefix.size() || !provide.starts_with(prefix) || !provide.ends_with(')'))
        return false;
    // Cuts out the text between the parentheses: "mimehandler(text/plain)" has 23 characters and
    // the prefix 12, which leaves 23 - 12 - 1 = 10, "text/plain". The checks above guarantee at
    // least 13 characters, so the subtraction cannot wrap.
    const std::string mimeType = provide.substr(prefix.size(), provide.size() - prefix.size() - 1);
    return !m_config->forbiddenMimeTypes().matches(mimeType);
}

void MetaValidator::checkConflicts()
{
    const std::string &exclusive = m_config->exclusiveCapability();
    if (!exclusive.empty() && !contains(m_meta->conflicts(), exclusive))
        m_logger->log<Messages::meta>(ConflictMissing, {exclusive});
    for (const auto &conflict : m_meta->conflicts()) {
        // Only the exclusive capability may be conflicted with; when none is configured, every
        // non-empty conflict is reported.
        if (conflict != exclusive)
            m_logger->log<Messages::meta>(ConflictNotAllowed, {conflict});
    }
}

void MetaValidator::checkObsoletes()
{
    for (const auto &obsolete : m_meta->obsoletes())
        m_logger->log<Messages::meta>(ObsoleteNotAllowed, {obsolete});
}

void MetaValidator::checkRequires()
{
    for (const auto &requirement : m_meta->requirements()) {
        // The allowed tables take precedence: a requirement listed there is accepted silently even
        // if an unstable or deprecated table matches it as well.
        if (m_config->allowedRequires().matches(requirement) || m_config->allowedLibraries().matches(requirement))
            continue;
        // Unstable and deprecated entries share one message; only a requirement that no table
        // knows is reported as not allowed.
        const bool tolerated =
            m_config->unstableRequires().matches(requirement) || m_config->unstableLibraries().matches(requirement) ||
            m_config->deprecatedRequires().matches(requirement) || m_config->deprecatedLibraries().matches(requirement);
        m_logger->log<Messages::meta>(tolerated ? UnstableDependency : DependencyNotAllowed, {requirement});
    }
}

void MetaValidator::checkScripts()
{
    if (m_meta->hasScripts())
        m_logger->log<Messages::meta>(ScriptsNotAllowed);
}

void MetaValidator::checkFiles()
{
    for (const auto &file : m_meta->files()) {
        checkFileAttributes(file);
        checkFileExtension(file.path);
    }
}

void MetaValidator::checkFileAttributes(const FileInfo &file)
{
    // Links skip the write check because Linux normally gives them mode 0777, which would trigger
    // it each time. Ownership and special bits are examined for regular files only. Devices,
    // pipes, sockets and a mode without type bits end in the default branch.
    switch (file.mode & kTypeMask) {
    case kDirectory:
        checkWritable(file);
        return;
    case kRegularFile:
        checkRegularFile(file);
        return;
    case kSymlink:
        checkSymlink(file);
        return;
    default:
        m_logger->log<Messages::meta>(UnreadableAttributes, {file.path});
    }
}

void MetaValidator::checkRegularFile(const FileInfo &file)
{
    if (file.mode & kSpecialBits)
        m_logger->log<Messages::meta>(SpecialBits, {file.path});
    if ((file.mode & kOwnerExecute) && !isExecutableLocation(file.path, m_packageName))
        m_logger->log<Messages::meta>(MustNotBeExecutable, {file.path});
    checkWritable(file);
    if (file.user != "root")
        m_logger->log<Messages::meta>(UserNotRoot, {file.path});
    if (file.group != "root")
        m_logger->log<Messages::meta>(GroupNotRoot, {file.path});
}

void MetaValidator::checkWritable(const FileInfo &file)
{
    // Mode 0755 has neither bit of 022 and passes; 0664 has the group bit 020 and is reported.
    if (!(file.mode & kGroupOrOthersWrite))
        return;
    const unsigned id = m_config->profileName() == "auth" ? WritableWarning : WritableError;
    m_logger->log<Messages::meta>(id, {file.path, kindOf(file)});
}

bool MetaValidator::isExecutableLocation(const std::string &path, const std::string &packageName)
{
    if (path.starts_with("/usr/bin/" + packageName) || path.starts_with("/usr/libexec/" + packageName + "/"))
        return true;
    // Searched anywhere in the path rather than at its end, so that versioned libraries such as
    // "libfoo.so.1" qualify.
    if (path.find(".so") == std::string::npos)
        return false;
    // Keep the array size equal to the number of prefixes. A surplus element would be an empty
    // string, which every path starts with, so any path containing ".so" would be accepted.
    const std::array<std::string, 8> pluginPrefixes{
        "/usr/lib/3rdparty/" + packageName + "/",
        "/usr/share/" + packageName + "/",
        "/usr/lib/qt5/qml/",
        "/usr/lib64/qt5/qml/",
        "/usr/lib/connman/plugins-vpn/",
        "/usr/lib64/connman/plugins-vpn/",
        "/opt/extension/p11-kit-modules/" + packageName + "/",
        "/opt/extension/qca-plugins/" + packageName + "/",
    };
    return std::any_of(pluginPrefixes.begin(), pluginPrefixes.end(),
                       [&path](const std::string &prefix) { return path.starts_with(prefix); });
}

// A link may point only at something the package installs itself. Only leading "../" steps are
// resolved; the target is otherwise compared as written.
void MetaValidator::checkSymlink(const FileInfo &file)
{
    m_logger->log<Messages::meta>(SymlinkNotice, {file.path});
    std::string target = file.linkTarget;
    std::string resolved = target;
    if (!target.starts_with("/")) {
        // A relative target starts from the directory holding the link, and each "../" drops one
        // more component. For "/usr/share/app/lib/x" with target "../data/y", the directory
        // shrinks to "/usr/share/app" and the result is "/usr/share/app/data/y". Surplus steps
        // leave the directory empty, which stops at the root.
        std::string directory = withoutLastComponent(file.path);
        while (target.size() > 2 && target.starts_with("../")) {
            target.erase(0, 3);
            directory = withoutLastComponent(directory);
        }
        resolved = directory + "/" + target;
    }
    if (!m_filePaths.contains(resolved))
        m_logger->log<Messages::meta>(SymlinkTargetNotAllowed, {file.path, target});
}

void MetaValidator::checkFileExtension(const std::string &path)
{
    // Compared with the end of the whole path, so both "/x/.git" and "/x/backup.git" match.
    const bool forbidden = std::any_of(kForbiddenEndings.begin(), kForbiddenEndings.end(),
                                       [&path](std::string_view ending) { return path.ends_with(ending); });
    if (forbidden)
        m_logger->log<Messages::meta>(ForbiddenExtension, {path});
}

void MetaValidator::checkEmptyDirectories()
{
    for (const auto &file : m_meta->files()) {
        if ((file.mode & kTypeMask) != kDirectory)
            continue;
        // The added slash keeps a sibling such as "/a/bc" from counting as content of "/a/b".
        const std::string prefix = file.path + "/";
        // Paths sharing a prefix are adjacent in sorted order, so the first path not less than the
        // prefix settles the question. With "/a/b", "/a/b-x" and "/a/b/c", the search for "/a/b/"
        // skips the first two and lands on "/a/b/c". A subdirectory counts as content as well.
        const auto next = std::lower_bound(m_sortedPaths.begin(), m_sortedPaths.end(), prefix);
        if (next == m_sortedPaths.end() || !next->starts_with(prefix))
            m_logger->log<Messages::meta>(EmptyDirectory, {file.path});
    }
}

} // namespace Validator
