#pragma once

#include <cstddef>
#include <glib.h>
#include <map>
#include <string>
#include <utility>

namespace Auditrelayd {

/// The most a configuration file of the journal may hold.
constexpr std::size_t MaxKeyFileBytes = 1024 * 1024;

/// Where the groups and keys of a key file stand, by line number from 1: each group's first
/// header, and the line of each key whose value counts (the last one, as GLib reads it).
struct KeyFileLines {
    std::map<std::string, std::size_t> groups;
    std::map<std::pair<std::string, std::string>, std::size_t> keys;

    /// 0 when the file has no such group or key.
    std::size_t group(const std::string &name) const;
    std::size_t key(const std::string &group, const std::string &name) const;
};

/// Reads the journal's key file at `path` (a regular file of at most MaxKeyFileBytes, read without
/// waiting on it, that no other user than root, or the process's own, may write) with the comma as
/// the list separator, keeping what parses: a line that is no group, key-value pair or comment is
/// logged once and left out, and so are the keys of a group whose name cannot be read; a group or a
/// key that repeats an earlier one is logged once (GLib reads a repeated group as one with the
/// first, and a repeated key's last value). Nothing, after the warning "Error while loading config
/// file", when the file cannot be read at all or others may change it. `lines`, when given, learns
/// where each group and key stands.
GKeyFile *read_key_file(const char *path, KeyFileLines *lines = nullptr);

/// The same from text already read; `path` names it in the log.
GKeyFile *parse_key_file(const std::string &text, const char *path, KeyFileLines *lines = nullptr);

/// Logs a warning about the configuration file at `path` once in the process: the daemon and its
/// audit relay read the same file, and the client reads it again at each of its attempts.
void warn_config_once(const char *path, const char *format, ...) G_GNUC_PRINTF(2, 3);

} // namespace Auditrelayd
