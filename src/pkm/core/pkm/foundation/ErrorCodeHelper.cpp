/*
 * Translates between error codes, D-Bus error names, short reasons and descriptions. A single
 * table of rows is the source; three lookup maps are derived from it, each built on first use and
 * constant afterwards. The two constructors and description look things up in these maps and fall
 * back to the Internal row, which therefore has to exist. errorReasonOf applies the same
 * translation to a caught error, after checking its category.
 */
#include "foundation/ErrorCodeHelper.h"

#include "foundation/Error.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace Common {
namespace {

constexpr int kInternal = static_cast<int>(ErrorCode::Internal);

// The code is a plain number that must equal the ErrorCode value of the same name; nothing checks
// this at compile time.
struct Row {
    int code;
    const char *reason;
    const char *description;
};

const std::vector<Row> &rows()
{
    // Codes and reasons must both be unique: emplace keeps the first entry for a key, so a later
    // duplicate would be ignored and the translation would no longer work both ways.
    static const std::vector<Row> table{
        {0, "None", "No error occurred"},
        {1, "Filesystem", "Filesystem error occurred"},
        {2, "Internal", "Internal error occurred"},
        {3, "FileNotFound", "The installation package path does not exist"},
        {5, "BadPackageID", "The package has an invalid ID"},
        {6, "BadPackageArchitecture", "The package architecture does not match the system architecture"},
        {8, "DowngradeAttempt", "Attempt to downgrade the package"},
        {10, "PackageNotExist", "The package does not exist"},
        {11, "CorruptedInstalledPackage", "Attempt to retrieve data about a corrupted package"},
        {13, "UnauthorizedAccess", "The process is not authorized to perform the action"},
        {14, "SystemPackageInstallationAttempt", "Attempt to install a package with system developer signature"},
        {15, "PackagesWithoutSourceNotAllowed", "Installation of packages without a source signature is not allowed"},
        {16, "SourceRejectedByAdministrator",
         "The administrator rejected the request to add a source to the trusted list"},
        {17, "UserNotAuthorizedToManageTrustedSources",
         "The current user has no rights to add a source to the trusted list"},
        {18, "MissingDeveloperSignature", "The package does not have a developer's signature"},
        {19, "DeveloperMismatch",
         "The developer of the already installed package does not match the developer of the package being "
         "installed"},
        {20, "DeveloperKeySuperseded", "The package is signed with a developer key that has been superseded"},
        {21, "DeveloperKeyBlacklisted", "The package is signed with a developer key that has been blacklisted"},
        {22, "IllegalDeveloperCertificate", "The package is signed with an illegal developer certificate"},
        {23, "IllegalSourceCertificate", "The package is signed with an illegal source certificate"},
        {24, "BadPackageVersion", "The package version has an incorrect value"},
        {25, "BadPackageContent", "The package did not pass content validation"},
        {26, "BadPackageFileFormat", "Failed to parse the package or read the required package data"},
        {27, "PackageHasDisallowedOrgname", "The package has a disallowed organization name"},
        {28, "FileConflict", "File conflict found when installing the package"},
        {29, "SamePackageIsInstalled", "Package with the same version is already installed"},
        {30, "InvalidArguments", "The passed arguments are not valid"},
        {31, "SourceNotAllowed", "Source not allowed by administrator"},
        {32, "PackageProfileConflict", "Package with this unique profile is already installed"},
        {33, "SignatureVerificationFailed", "Package signature verification failed"},
        {34, "DisallowedDeveloperSubgroup", "The package has a developer signature with a disallowed subgroup"},
    };
    return table;
}

// Prefix and reason together make the full name, as in "ru.zyl.PKM.Error.FileConflict" for code
// 28. A reason must contain no dot, or afterLastDot would cut it short.
const std::string kPrefix = "ru.zyl.PKM.Error.";

const std::unordered_map<int, std::string> &codeToName()
{
    // The initialisation of a local static is thread-safe, and the map is const, so later lookups
    // need no lock.
    static const auto table = [] {
        std::unordered_map<int, std::string> map;
        for (const auto &row : rows())
            map.emplace(row.code, kPrefix + row.reason);
        return map;
    }();
    return table;
}

const std::unordered_map<std::string, int> &nameToCode()
{
    static const auto table = [] {
        std::unordered_map<std::string, int> map;
        for (const auto &row : rows())
            map.emplace(kPrefix + row.reason, row.code);
        return map;
    }();
    return table;
}

const std::unordered_map<int, std::string> &codeToDescription()
{
    static const auto table = [] {
        std::unordered_map<int, std::string> map;
        for (const auto &row : rows())
            map.emplace(row.code, row.description);
        return map;
    }();
    return table;
}

// "ru.zyl.PKM.Error.Internal" gives "Internal"; a name without a dot comes back whole.
std::string afterLastDot(const std::string &name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

// An unknown code keeps its number while its names become those of Internal: 4 has no row, so
// errorCode() gives 4 and errorCodeAsString() gives "Internal".
ErrorCodeHelper::ErrorCodeHelper(int code)
    : m_code(code)
{
    const auto &names = codeToName();
    auto found = names.find(code);
    if (found == names.end())
        found = names.find(kInternal);
    m_dbusName = found->second;
    m_shortName = afterLastDot(m_dbusName);
}

// Here an unknown name changes the code as well, to 2, so code and names agree. The match is exact
// and needs the full prefixed name: the bare "FileNotFound" is unknown and gives Internal.
ErrorCodeHelper::ErrorCodeHelper(const std::string &dbusErrorName)
{
    const auto &codes = nameToCode();
    const auto found = codes.find(dbusErrorName);
    m_code = found == codes.end() ? kInternal : found->second;
    // at() cannot throw here: the code is either Internal or came from the same rows that fill
    // codeToName.
    m_dbusName = codeToName().at(m_code);
    m_shortName = afterLastDot(m_dbusName);
}

// The reference points into a static map, so it stays valid after the call.
const std::string &ErrorCodeHelper::description(int code)
{
    const auto &descriptions = codeToDescription();
    const auto found = descriptions.find(code);
    return found == descriptions.end() ? descriptions.at(kInternal) : found->second;
}

}  // namespace Common

namespace Core::PKM {

std::string errorReasonOf(const Common::Error &error)
{
    // A code of another category (the trusted-sources store's, say) must not be read through
    // the package manager's table, where its number means something else.
    if (error.code().category() != Common::ErrorCodeCategroty())
        return Common::ErrorCodeHelper(static_cast<int>(Common::ErrorCode::Internal)).errorCodeAsString();
    // A package-manager error with code 28 gives "FileConflict"; a code 28 of another category has
    // already returned "Internal" above.
    return Common::ErrorCodeHelper(error.code().value()).errorCodeAsString();
}

}  // namespace Core::PKM
