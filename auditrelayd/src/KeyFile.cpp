#include "KeyFile.h"

#include <common/BoundedFile.h>
#include <common/DisplayText.h>
#include <cstring>
#include <set>
#include <string_view>

namespace Auditrelayd {
namespace {

bool parses(const std::string &text)
{
    GKeyFile *file = g_key_file_new();
    const gboolean ok = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
    g_key_file_free(file);
    return ok;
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

// The configuration is read at start by the daemon and its audit relay alike, and by the client on
// each of its attempts: a bad line is worth one warning in a process, not one for each reading.
void ignored(std::size_t number, const char *path, std::string_view line, const char *what)
{
    static std::set<std::string> reported;
    if (!reported.insert(std::string(path) + '\n' + std::to_string(number) + '\n' + std::string(line)).second)
        return;
    g_warning("Ignoring line %zu of the config-file \"%s\"%s: \"%s\"", number, path, what,
              Common::displayText(line).c_str());
}

// GLib refuses a whole file for one line it cannot parse: each line is put to its parser on its
// own (a key under a group of its own), and only those it takes are kept.
std::string parsableLines(const std::string &text, const char *path)
{
    std::string kept;
    bool inGroup = false;   // a group with a readable name has begun
    bool groupLost = false; // the keys that follow belong to a group whose name cannot be read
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
        if (groupLine(line)) {
            groupLost = line.find('\0') != std::string::npos || !parses(line + "\n");
            if (groupLost) {
                ignored(number, path, line, " and the keys of its group");
                continue;
            }
            inGroup = true;
        } else if (groupLost) {
            continue;
        } else if (!inGroup) {
            ignored(number, path, line, ", which lies before any group");
            continue;
        } else if (line.find('\0') != std::string::npos || !parses("[g]\n" + line + "\n")) {
            ignored(number, path, line, "");
            continue;
        }
        kept += line;
        kept += '\n';
    }
    return kept;
}

} // namespace

GKeyFile *parse_key_file(const std::string &text, const char *path)
{
    GKeyFile *file = g_key_file_new();
    g_key_file_set_list_separator(file, ',');
    const std::string kept = parsableLines(text, path);
    GError *error = nullptr;
    if (g_key_file_load_from_data(file, kept.data(), kept.size(), G_KEY_FILE_NONE, &error))
        return file;
    g_warning("Error while loading config file \"%s\": %s (%d)", path, error->message, error->code);
    g_clear_error(&error);
    g_key_file_free(file);
    return nullptr;
}

GKeyFile *read_key_file(const char *path)
{
    std::string reason;
    const auto text = Common::readRegularFile(path, MaxKeyFileBytes, Common::Links::Follow, &reason);
    if (!text) {
        g_warning("Error while loading config file \"%s\": %s (%d)", path, reason.c_str(), -1);
        return nullptr;
    }
    return parse_key_file(*text, path);
}

} // namespace Auditrelayd
