#pragma once

#include "database/PackageRecord.h"

#include <map>
#include <string>
#include <vector>

namespace Core::PKM::SKID {

/// The data directories that carry an organisation name and, below it, the developer's key id
/// ("skid"), as pairs of path patterns, and the moves between their layouts: from the older layout
/// without a key id, and from an old key id to a new one when a developer key was rotated.
class Patterns {
public:
    /// One location in both layouts; with placeholders ("<home>", "<orgName>", "<skid>") in the
    /// pattern table, as paths once expanded.
    struct MigrationUnit {
        std::string from;
        std::string to;
        /// 0: the content moves to a new key id on a rotation; 1: it is removed on a rotation.
        unsigned kind = 0;
        /// The user's home for locations inside one: no symbolic link below it is followed, so a
        /// user cannot redirect the package manager's moves. Empty for system locations.
        std::string confinedTo;

        bool operator==(const MigrationUnit &) const = default;
    };
    using Units = std::vector<MigrationUnit>;

    /// The five locations, the system ones under the current root file system.
    static Units patternTable();
    /// Each placeholder of the map replaced at its first occurrence.
    static std::string substitute(const std::string &pattern, const std::map<std::string, std::string> &values);
    /// The pattern table for one organisation, key id and home directory (already under the root).
    static Units expand(const std::string &orgName, const std::string &keyId, const std::string &home);
    /// Moves one location to its new layout; a destination inside the source goes through a
    /// staging directory beside the source, so that an interrupted run completes the next time.
    /// Throws Filesystem.
    static void migrate(const std::string &from, const std::string &to, const std::string &confinedTo = {});
    /// Runs the units in order; the first failure is logged and ends the run.
    static void migrateAll(const Units &units);
    /// For units expanded with the old key id: removes kind 1 locations and moves the others to the
    /// new key id. The first failure is logged and ends the run.
    static void removeExpandedPaths(const Units &units, const std::string &oldKeyId, const std::string &newKeyId);
    /// The units of every package record with an organisation name and a key id, for every
    /// ordinary user's home directory (home directories outermost); none when the homes cannot be
    /// listed.
    static std::vector<Units> unitsForPackage(const std::vector<PackageRecord> &records);
};

} // namespace Core::PKM::SKID
