#include "KeyFile.h"

#include <cerrno>
#include <common/DisplayText.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Auditrelayd {
namespace {

// What GLib makes of the text on its own: the first group's name and the first key in it, or
// nothing when it refuses the text.
std::optional<std::pair<std::string, std::string>> parsed(const std::string &text)
{
    GKeyFile *file = g_key_file_new();
    std::optional<std::pair<std::string, std::string>> result;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar *group = g_key_file_get_start_group(file);
        gchar **keys = group ? g_key_file_get_keys(file, group, nullptr, nullptr) : nullptr;
        result.emplace(group ? group : "", keys && keys[0] ? keys[0] : "");
        g_strfreev(keys);
        g_free(group);
    }
    g_key_file_free(file);
    return result;
}

bool blankOrComment(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t\r\f\v");
    return start == std::string_view::npos || line[start] == '#';
}

bool groupLine(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t\r\f\v");
    return start != std::string_view::npos && line[start] == '[';
}

void ignored(std::size_t number, const char *path, std::string_view line, const char *what)
{
    warn_config_once(path, "Ignoring line %zu of the config-file \"%s\"%s: \"%s\"", number, path, what,
                     Common::displayText(line).c_str());
}

// GLib refuses a whole file for one line it cannot parse: each line is put to its parser on its
// own (a key under a group of its own), and only those it takes are kept.
std::string parsableLines(const std::string &text, const char *path, KeyFileLines &lines)
{
    std::string kept;
    bool inGroup = false;   // a group with a readable name has begun
    bool groupLost = false; // the keys that follow belong to a group whose name cannot be read
    std::string group;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (line.find('\0') == std::string::npos && blankOrComment(line))
            continue;
        const bool binary = line.find('\0') != std::string::npos;
        if (groupLine(line)) {
            const auto header = binary ? std::nullopt : parsed(line + "\n");
            groupLost = !header;
            if (groupLost) {
                ignored(number, path, line, " and the keys of its group");
                continue;
            }
            inGroup = true;
            group = header->first;
            const auto [first, added] = lines.groups.emplace(group, number);
            if (!added)
                warn_config_once(path,
                                 "Section [%s] at line %zu of the config-file \"%s\" repeats the one at line %zu: "
                                 "their keys are read as one section's, a repeated key's last value counting",
                                 Common::displayText(group).c_str(), number, path, first->second);
        } else if (groupLost) {
            continue;
        } else if (!inGroup) {
            ignored(number, path, line, ", which lies before any group");
            continue;
        } else if (const auto pair = binary ? std::nullopt : parsed("[g]\n" + line + "\n")) {
            std::size_t &at = lines.keys[{group, pair->second}];
            if (at != 0)
                warn_config_once(path,
                                 "Option \"%s\" of section [%s] at line %zu of the config-file \"%s\" repeats the "
                                 "one at line %zu: the value at line %zu counts",
                                 Common::displayText(pair->second).c_str(), Common::displayText(group).c_str(), number,
                                 path, at, number);
            at = number;
        } else {
            ignored(number, path, line, "");
            continue;
        }
        kept += line;
        kept += '\n';
    }
    return kept;
}

// The journal runs as root and records what its configuration says, and the audit rules in it
// decide what the kernel watches: a file that another user may change would let that user decide
// both. The reason for refusing it, when it is to be refused.
std::optional<std::string> changeableByOthers(const struct stat &status)
{
    std::vector<std::string> writers;
    if (status.st_uid != 0 && status.st_uid != geteuid())
        writers.push_back("its owner uid " + std::to_string(status.st_uid));
    if (status.st_mode & S_IWGRP)
        writers.push_back("its group gid " + std::to_string(status.st_gid));
    if (status.st_mode & S_IWOTH)
        writers.push_back("any user");
    if (writers.empty())
        return std::nullopt;
    std::string who;
    for (std::size_t i = 0; i < writers.size(); ++i)
        who += (i == 0 ? "" : i + 1 == writers.size() ? " and " : ", ") + writers[i];
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "refused, as users other than root may change it: " + who + " (mode " + mode + ")";
}

// The file's text, read from the file that was checked; nothing, with the reason, when it cannot
// be read or is not to be trusted.
std::optional<std::string> trustedText(const char *path, std::string &reason)
{
    // Without waiting: a FIFO or a device opens at once and is refused below.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> text;
    if (fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
    } else if (const auto refusal = changeableByOthers(status)) {
        reason = *refusal;
    } else {
        text.emplace();
        char buffer[65536];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || text->size() + static_cast<std::size_t>(got) > MaxKeyFileBytes) {
                reason = got < 0 ? std::strerror(errno) : "larger than " + std::to_string(MaxKeyFileBytes) + " bytes";
                text.reset();
                break;
            }
            text->append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return text;
}

} // namespace

std::size_t KeyFileLines::group(const std::string &name) const
{
    const auto found = groups.find(name);
    return found == groups.end() ? 0 : found->second;
}

std::size_t KeyFileLines::key(const std::string &group, const std::string &name) const
{
    const auto found = keys.find({group, name});
    return found == keys.end() ? 0 : found->second;
}

void warn_config_once(const char *path, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    gchar *text = g_strdup_vprintf(format, arguments);
    va_end(arguments);
    static std::set<std::string> reported;
    if (reported.insert(std::string(path) + '\n' + text).second)
        g_warning("%s", text);
    g_free(text);
}

GKeyFile *parse_key_file(const std::string &text, const char *path, KeyFileLines *lines)
{
    GKeyFile *file = g_key_file_new();
    g_key_file_set_list_separator(file, ',');
    KeyFileLines found;
    const std::string kept = parsableLines(text, path, found);
    GError *error = nullptr;
    if (g_key_file_load_from_data(file, kept.data(), kept.size(), G_KEY_FILE_NONE, &error)) {
        if (lines)
            *lines = std::move(found);
        return file;
    }
    g_warning("Error while loading config file \"%s\": %s (%d)", path, error->message, error->code);
    g_clear_error(&error);
    g_key_file_free(file);
    return nullptr;
}

GKeyFile *read_key_file(const char *path, KeyFileLines *lines)
{
    std::string reason;
    const auto text = trustedText(path, reason);
    if (!text) {
        g_warning("Error while loading config file \"%s\": %s (%d)", path, reason.c_str(), -1);
        return nullptr;
    }
    return parse_key_file(*text, path, lines);
}

} // namespace Auditrelayd
