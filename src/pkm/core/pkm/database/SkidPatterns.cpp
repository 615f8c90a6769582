/*
 * Expands a fixed table of path pairs for an organisation, key id and home directory, and moves or
 * removes the directories they name. Units come from unitsForPackage or expand and then go to
 * migrateAll for the layout change, or to removeExpandedPaths for a key rotation. Both work
 * through runUnits, which turns exceptions into a log entry, and through migrate, which does its
 * file work in a ConfinedTree built for the unit's confinement. No state is kept between calls, so
 * progress is read from which directories exist.
 */
#include "database/SkidPatterns.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/ConfinedTree.h"

#include <exception>
#include <functional>

namespace fs = std::filesystem;
using Common::Log;
using Common::LogLevel;

namespace Core::PKM::SKID {
namespace {

constexpr const char *kHome = "<home>";
constexpr const char *kOrgName = "<orgName>";
constexpr const char *kSkid = "<skid>";

// The directory holding the last directory of a location, and in it ".tmp." + that directory's name.
fs::path stagingPathOf(const std::string &from)
{
    // "/usr/share/common/ru.example/" has no file name after its last slash, so the parent step
    // first drops that slash; the result is "/usr/share/common/.tmp.ru.example".
    fs::path location = fs::path(from).lexically_normal();
    if (!location.has_filename())
        location = location.parent_path();
    return location.parent_path() / (".tmp." + location.filename().string());
}

// The key id stands as one whole element of an expanded location, after the organisation; a
// plain text search could hit the same letters in the home directory or the organisation name.
std::string withKeyId(const std::string &location, const std::string &oldKeyId, const std::string &newKeyId)
{
    if (oldKeyId.empty())
        return location;
    std::vector<std::string> elements;
    // A trailing slash appears here as an empty last element, and appending that element below
    // puts the slash back.
    for (const auto &element : fs::path(location))
        elements.push_back(element.string());
    // Searching from the end finds the key id before an equal name further up: in
    // "/home/KEY1/.cache/ru.example/KEY1/common/" only the second KEY1 changes.
    for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
        if (*element != oldKeyId)
            continue;
        *element = newKeyId;
        fs::path rebuilt;
        for (const auto &part : elements)
            rebuilt /= part;
        return rebuilt.string();
    }
    return location;
}

// Failures of one unit end the run; nothing escapes to the callers.
void runUnits(const Patterns::Units &units, const std::function<void(const Patterns::MigrationUnit &)> &run)
{
    for (const auto &unit : units) {
        try {
            run(unit);
        } catch (const std::exception &e) {
            Log(LogLevel::Error) << e.what();
            return;
        }
    }
}

} // namespace

Patterns::Units Patterns::patternTable()
{
    const fs::path root = Common::Fs::rootFsPath();
    const std::string home = kHome;
    // Every path ends in a slash, so the prefix test in migrate compares whole directory names.
    return {
        {(root / "srv/shared/<orgName>/common/").string(), (root / "srv/shared/<orgName>/<skid>/common/").string(), 0,
         ""},
        {(root / "usr/share/common/<orgName>/").string(), (root / "usr/share/common/<orgName>/<skid>/").string(), 1,
         ""},
        {home + "/.cache/<orgName>/common/", home + "/.cache/<orgName>/<skid>/common/", 0, home},
        {home + "/.local/share/<orgName>/common/", home + "/.local/share/<orgName>/<skid>/common/", 0, home},
        {home + "/.config/<orgName>/common/", home + "/.config/<orgName>/<skid>/common/", 0, home},
    };
}

std::string Patterns::substitute(const std::string &pattern, const std::map<std::string, std::string> &values)
{
    std::string result = pattern;
    for (const auto &[placeholder, value] : values) {
        // One replacement is enough because no pattern in the table repeats a placeholder.
        const size_t at = result.find(placeholder);
        if (at != std::string::npos)
            result.replace(at, placeholder.size(), value);
    }
    return result;
}

Patterns::Units Patterns::expand(const std::string &orgName, const std::string &keyId, const std::string &home)
{
    const std::map<std::string, std::string> values = {{kOrgName, orgName}, {kSkid, keyId}, {kHome, home}};
    Units units;
    for (const auto &row : patternTable())
        units.push_back(
            {substitute(row.from, values), substitute(row.to, values), row.kind, substitute(row.confinedTo, values)});
    return units;
}

void Patterns::migrate(const std::string &from, const std::string &to, const std::string &confinedTo)
{
    const ConfinedTree tree(confinedTo);
    // Among the table's patterns this holds for the kind 1 row, whose destination is a
    // subdirectory of its source. A directory cannot be renamed into itself, so it steps aside
    // first and the source is created anew as the parent.
    if (to.starts_with(from)) {
        if (tree.exists(to))
            return;
        const fs::path staging = stagingPathOf(from);
        // An existing staging directory means an earlier run stopped after the first move. Its
        // content is then the data to deliver, so the source is not moved again and the remaining
        // steps are repeated.
        if (!tree.exists(staging)) {
            if (!tree.exists(from))
                return;
            tree.move(from, staging);
        }
        tree.createDirectories(from);
        tree.move(staging, to);
        return;
    }
    // Without nesting one rename suffices. If both directories exist nothing is merged or
    // overwritten, and since this is logged rather than thrown, the run goes on with the next
    // unit.
    const bool fromExists = tree.exists(from);
    if (fromExists && tree.exists(to)) {
        Log(LogLevel::Error) << "Internal error: " << from << " and " << to
                             << " directories shouldn't exists concurrently";
        return;
    }
    if (fromExists)
        tree.move(from, to);
}

void Patterns::migrateAll(const Units &units)
{
    runUnits(units, [](const MigrationUnit &unit) { migrate(unit.from, unit.to, unit.confinedTo); });
}

void Patterns::removeExpandedPaths(const Units &units, const std::string &oldKeyId, const std::string &newKeyId)
{
    // The old layout's path plays no part here: the unit's destination, which contains the old key
    // id, is now the source. With KEY1 and KEY2, ".../KEY1/common/" moves to ".../KEY2/common/".
    runUnits(units, [&](const MigrationUnit &unit) {
        if (unit.kind == 1)
            return Common::Fs::removeAll(unit.to);
        migrate(unit.to, withKeyId(unit.to, oldKeyId, newKeyId), unit.confinedTo);
    });
}

std::vector<Patterns::Units> Patterns::unitsForPackage(const std::vector<PackageRecord> &records)
{
    std::vector<fs::path> homes;
    try {
        homes = Common::Fs::usersHomeDirectories();
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << e.what();
        return {};
    }
    std::vector<Units> units;
    // Two homes and three complete records give six lists. The system locations recur for each
    // home; when migrated again, their destination already exists or their source is gone, so the
    // repeat changes nothing.
    for (const auto &home : homes) {
        for (const auto &record : records) {
            const auto orgName = recordValue(record, "general.orgname");
            const auto keyId = recordValue(record, "certificate.id");
            if (orgName && keyId)
                units.push_back(expand(*orgName, *keyId, home.string()));
        }
    }
    return units;
}

} // namespace Core::PKM::SKID
