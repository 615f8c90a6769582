#pragma once

#include <glib.h>
#include <string>

namespace Auditrelayd {

/// The most a configuration file of the journal may hold.
constexpr std::size_t MaxKeyFileBytes = 1024 * 1024;

/// Reads the journal's key file at `path` (a regular file of at most MaxKeyFileBytes, read without
/// waiting on it) with the comma as the list separator, keeping what parses: a line that is no
/// group, key-value pair or comment is logged once and left out, and so are the keys of a group
/// whose name cannot be read. Nothing, after the warning "Error while loading config file", when
/// the file cannot be read at all.
GKeyFile *read_key_file(const char *path);

/// The same from text already read; `path` names it in the log.
GKeyFile *parse_key_file(const std::string &text, const char *path);

} // namespace Auditrelayd
