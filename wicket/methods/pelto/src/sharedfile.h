// Owner changes and settings reads and writes on files and folders that the client's user can
// replace: nothing here follows a symbolic link, and a file must be a plain one with one link.
#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <sys/types.h>

namespace SharedFile {

enum class Kind { File, Directory };

// What a file that the client writes must look like before the method believes it.
struct Rules {
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
};

// Changes the owner (and, when mode is given, the mode) of a file or folder that is not a link.
// False with errno set when the path is refused or the change fails.
bool changeOwner(const QString &path, Kind kind, uid_t uid, gid_t gid, std::optional<mode_t> mode = std::nullopt);

// The key's value in the settings file (an invalid QVariant when the key is missing), or nothing when
// the file is missing, unreadable or breaks the rules; a refusal is logged.
std::optional<QVariant> readValue(const QString &path, const QString &key, const Rules &rules);

// Sets the key in the existing settings file, keeping its other keys; false when the file is refused.
bool writeValue(const QString &path, const QString &key, const QVariant &value);

// The group's id, or nothing when there is no such group.
std::optional<gid_t> groupId(const QString &name);

} // namespace SharedFile
