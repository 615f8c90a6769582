/*
 * Parses desktop-entry text with GLib's GKeyFile, adds stricter checks, and copies the result into
 * plain vectors. Both factories end in load(), which validates the whole text and refuses it
 * entirely on any problem. After that GLib is needed only to split list values. The public readers
 * are built on findGroup() and findValue(), whose null result means absent, and they return
 * copies. The sandbox readers first choose a group through sandboxGroup() and then read from it
 * like any other.
 */
#include "appcard/ManifestEntry.h"

#include <glib.h>
#include <memory>
#include <set>

namespace AppCard {
namespace {

// Being a std::string, it compares by content with the C strings that GLib returns.
const std::string mainGroup = "Desktop Entry";
// The order is the precedence, lowest first; sandboxGroup() depends on it.
const std::string sandboxGroupNames[] = {"X-Application", "X-Kestjail", "Kestjail"};

// Memory from GLib must go back through GLib's matching function, so each kind of result has its
// own deleter. unique_ptr skips the deleter for null, so failed calls need no special care.
struct KeyFileDeleter {
    void operator()(GKeyFile *file) const { g_key_file_free(file); }
};
// Frees the strings as well as the array that holds them.
struct StrvDeleter {
    void operator()(gchar **strings) const { g_strfreev(strings); }
};
struct GFreeDeleter {
    void operator()(gchar *text) const { g_free(text); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;
using StrvPtr = std::unique_ptr<gchar *, StrvDeleter>;
using GTextPtr = std::unique_ptr<gchar, GFreeDeleter>;

// GKeyFile folds a repeated group into its first occurrence, so a repeat shows only in the number of
// header lines. In a file that GKeyFile accepted, every line starting with "[" after its leading
// blanks is a group header.
std::size_t headerLineCount(std::string_view bytes)
{
    std::size_t count = 0;
    std::size_t lineStart = 0;
    while (lineStart < bytes.size()) {
        std::size_t lineEnd = bytes.find('\n', lineStart);
        // The last line may lack a newline and then ends with the text.
        if (lineEnd == std::string_view::npos)
            lineEnd = bytes.size();
        std::size_t first = lineStart;
        // Stopping at lineEnd keeps a blank line from running on into the next one and counting
        // its header twice.
        while (first < lineEnd && g_ascii_isspace(bytes[first]))
            ++first;
        if (first < lineEnd && bytes[first] == '[')
            ++count;
        // Steps over the newline; after an unterminated last line this passes the end and stops
        // the loop.
        lineStart = lineEnd + 1;
    }
    return count;
}

// GLib refuses a whole list for one unknown escape sequence; writing its backslash as "\\" first keeps
// the sequence as written instead of losing every element.
std::string escapeStrayBackslashes(std::string_view raw)
{
    static constexpr std::string_view listEscapes = "sntr\\;";
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
        } else if (i + 1 < raw.size() && listEscapes.find(raw[i + 1]) != std::string_view::npos) {
            // Both characters of a known escape are copied together. Otherwise the second
            // backslash of an escaped backslash would be taken for the start of a new sequence.
            out += raw[i];
            out += raw[++i];
        } else {
            // Also covers a lone backslash at the very end, which GLib would refuse as well. The
            // text a\qb becomes a\\qb here, and GLib decodes that back to a\qb.
            out += "\\\\";
        }
    }
    return out;
}

// Stores the raw value in a temporary key file so that GLib's own list parser does the splitting
// and decoding. The value a;b\;c; gives the two elements "a" and "b;c".
std::vector<std::string> decodeList(const std::string &raw)
{
    KeyFilePtr scratch(g_key_file_new());
    g_key_file_set_value(scratch.get(), "list", "value", escapeStrayBackslashes(raw).c_str());
    gsize length = 0;
    StrvPtr items(g_key_file_get_string_list(scratch.get(), "list", "value", &length, nullptr));
    // A failed read gives an empty list, since callers have no error channel.
    if (!items)
        return {};
    return std::vector<std::string>(items.get(), items.get() + length);
}

// The keys of a group with their raw values, or nothing when a key repeats.
std::optional<std::vector<std::pair<std::string, std::string>>> readEntries(GKeyFile *file, const char *group)
{
    gsize keyCount = 0;
    StrvPtr keys(g_key_file_get_keys(file, group, &keyCount, nullptr));
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> seen;
    for (gsize i = 0; i < keyCount; ++i) {
        const char *key = keys.get()[i];
        // insert() reports false for a key already met. load() then refuses the file instead of
        // choosing between two values.
        if (!seen.insert(key).second)
            return std::nullopt;
        // g_key_file_get_value returns the raw text, whereas g_key_file_get_string would already
        // decode escapes and so break the later list splitting.
        GTextPtr value(g_key_file_get_value(file, group, key, nullptr));
        entries.emplace_back(key, value ? value.get() : "");
    }
    return entries;
}

} // namespace

// Private, so an entry comes only from groups that load() accepted; the readers rely on unique
// names and on "Desktop Entry" being first.
ManifestEntry::ManifestEntry(std::vector<Group> groups)
    : m_groups(std::move(groups))
{
}

std::optional<ManifestEntry> ManifestEntry::fromFilename(const std::filesystem::path &path)
{
    // Opening a FIFO or a device would block or never end; a desktop file is a regular file.
    std::error_code ec;
    // With the error_code overload, a missing or unreachable path gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    // Frees the buffer on return. That is late enough, because the parsed entry holds its own
    // strings and no view into the file's bytes.
    const GTextPtr owner(contents);
    return fromBytes(std::string_view(contents, length));
}

std::optional<ManifestEntry> ManifestEntry::fromBytes(std::string_view bytes)
{
    auto groups = load(bytes);
    if (!groups)
        return std::nullopt;
    return ManifestEntry(std::move(*groups));
}

std::optional<std::vector<ManifestEntry::Group>> ManifestEntry::load(std::string_view bytes)
{
    // g_utf8_validate with an explicit length also refuses NUL bytes.
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return std::nullopt;
    KeyFilePtr file(g_key_file_new());
    // Without the KEEP_TRANSLATIONS flag GLib would drop keys such as "Name[de]" that do not fit
    // the current locale, and the result would vary with the environment.
    if (!g_key_file_load_from_data(file.get(), bytes.data(), bytes.size(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
        return std::nullopt;
    gsize groupCount = 0;
    StrvPtr names(g_key_file_get_groups(file.get(), &groupCount));
    // The zero check must come first, because names.get()[0] is null when there are no groups. The
    // last check finds repeats: headers "Desktop Entry", "A", "A" make three lines but only two
    // groups, so the file is refused.
    if (groupCount == 0 || mainGroup != names.get()[0] || headerLineCount(bytes) != groupCount)
        return std::nullopt;
    std::vector<Group> groups;
    groups.reserve(groupCount);
    for (gsize i = 0; i < groupCount; ++i) {
        auto entries = readEntries(file.get(), names.get()[i]);
        if (!entries)
            return std::nullopt;
        // Copies the name, since the GLib array is freed when this function returns.
        groups.push_back(Group{names.get()[i], std::move(*entries)});
    }
    return groups;
}

std::vector<std::string> ManifestEntry::groups() const
{
    std::vector<std::string> names;
    names.reserve(m_groups.size());
    for (const auto &group : m_groups)
        names.push_back(group.name);
    return names;
}

bool ManifestEntry::containsGroup(const std::string &group) const
{
    return findGroup(group) != nullptr;
}

std::vector<std::string> ManifestEntry::groupKeys(const std::string &group) const
{
    std::vector<std::string> keys;
    // A missing group and a group without keys both give an empty result; containsGroup() tells
    // them apart.
    if (const Group *found = findGroup(group)) {
        for (const auto &[key, value] : found->entries)
            keys.push_back(key);
    }
    return keys;
}

bool ManifestEntry::contains(const std::string &group, const std::string &key) const
{
    // True for a key with an empty value as well, which value() alone cannot tell from an absent
    // key.
    return findValue(group, key) != nullptr;
}

std::string ManifestEntry::value(const std::string &group, const std::string &key) const
{
    const std::string *found = findValue(group, key);
    return found ? *found : std::string();
}

std::string ManifestEntry::value(const std::string &key) const
{
    return value(mainGroup, key);
}

std::vector<std::string> ManifestEntry::stringVectorValue(const std::string &group, const std::string &key) const
{
    const std::string *found = findValue(group, key);
    // An absent key skips the decoder and gives an empty list, the same as an empty value.
    return found ? decodeList(*found) : std::vector<std::string>();
}

std::string ManifestEntry::nameUnlocalized() const
{
    return value("Name");
}

std::string ManifestEntry::icon() const
{
    return value("Icon");
}

std::string ManifestEntry::type() const
{
    return value("Type");
}

std::string ManifestEntry::exec() const
{
    return value("Exec");
}

std::string ManifestEntry::appOrgname() const
{
    const std::string *group = sandboxGroup();
    // A chosen group that lacks the key gives an empty string; the other sandbox groups are not
    // tried in its place.
    return group ? value(*group, "OrganizationName") : std::string();
}

std::string ManifestEntry::appName() const
{
    const std::string *group = sandboxGroup();
    return group ? value(*group, "ApplicationName") : std::string();
}

std::vector<std::string> ManifestEntry::appPermissions() const
{
    const std::string *group = sandboxGroup();
    // The value "Audio;Internet;" gives two permissions.
    return group ? stringVectorValue(*group, "Permissions") : std::vector<std::string>();
}

// The pointer leads into m_groups and must not outlive this entry.
const ManifestEntry::Group *ManifestEntry::findGroup(const std::string &group) const
{
    for (const auto &candidate : m_groups) {
        if (candidate.name == group)
            return &candidate;
    }
    return nullptr;
}

// Keys are compared whole, so "Name" does not find "Name[de]".
const std::string *ManifestEntry::findValue(const std::string &group, const std::string &key) const
{
    const Group *found = findGroup(group);
    if (!found)
        return nullptr;
    for (const auto &[candidate, value] : found->entries) {
        // The binding is a reference, so this is the address of the stored string and not of a
        // loop copy. The first match is the only one, because load() refuses repeated keys.
        if (candidate == key)
            return &value;
    }
    return nullptr;
}

// Files may still carry an older sandbox group beside the current one; the desktop checks take the
// last present in this order as the one in effect, and the reader must agree with them.
const std::string *ManifestEntry::sandboxGroup() const
{
    const std::string *chosen = nullptr;
    // The loop does not stop at a match, so a later name replaces an earlier one: with
    // "X-Application" and "Kestjail" both present, "Kestjail" is chosen.
    for (const auto &name : sandboxGroupNames) {
        if (containsGroup(name))
            chosen = &name;
    }
    // Null when no sandbox group exists; otherwise it points at a constant of this file, which
    // does not depend on the entry's lifetime.
    return chosen;
}

} // namespace AppCard
