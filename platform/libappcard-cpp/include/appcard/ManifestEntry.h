#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace AppCard {

/// A parsed desktop-entry file: "[Group]" headers followed by "Key=Value" lines.
///
/// A file is refused (fromFilename and fromBytes give nothing) when:
/// - it is not a regular file (symbolic links are followed), cannot be read, holds a NUL byte, or is
///   not UTF-8 text;
/// - a line is neither blank, a comment ("#" after optional blanks), a group header ("[Name]", blanks
///   allowed after the "]") nor "Key=Value"; a "Key=Value" line stands before the first group;
/// - a group name is empty or holds "[" or "]"; a key is empty or holds "[" or "]" other than one
///   trailing "[locale]";
/// - a group appears twice, or a key appears twice in one group (no reading of such a file can be
///   trusted to match what another reader sees);
/// - it has no groups, or its first group is not "Desktop Entry".
///
/// Values:
/// - blanks around "=" are dropped, the rest of the line is the value as written (trailing blanks
///   included); "\r\n" line ends are accepted;
/// - value(), nameUnlocalized(), icon(), type() and exec() give the text as written: escape sequences
///   are not decoded and lists are not split;
/// - stringVectorValue() splits at every ";" that no backslash escapes and decodes "\s", "\n", "\t",
///   "\r", "\\" and "\;" in each element; one trailing ";" ends the list without adding an element,
///   ";;" keeps an empty element between, an empty value is the empty list, and any other backslash
///   sequence is kept as written.
///
/// Locales: a key with a locale suffix ("Name[de]") is a key of its own, listed by groupKeys() and read
/// with value(group, "Name[de]"). No operation picks a translation by the user's locale.
///
/// Sandbox group: appOrgname(), appName() and appPermissions() read the last present of
/// "X-Application", "X-Kestjail" and "Kestjail", and are empty when the file has none of them.
class ManifestEntry {
public:
    static std::optional<ManifestEntry> fromFilename(const std::filesystem::path &path);
    static std::optional<ManifestEntry> fromBytes(std::string_view bytes);

    /// Group names without brackets, in file order.
    std::vector<std::string> groups() const;
    bool containsGroup(const std::string &group) const;
    /// Keys of the group in file order; empty for a missing group.
    std::vector<std::string> groupKeys(const std::string &group) const;
    bool contains(const std::string &group, const std::string &key) const;
    /// The value as written; empty when absent.
    std::string value(const std::string &group, const std::string &key) const;
    /// The value of a key of "Desktop Entry" as written; empty when absent.
    std::string value(const std::string &key) const;
    /// The value as a list; empty when absent.
    std::vector<std::string> stringVectorValue(const std::string &group, const std::string &key) const;

    std::string nameUnlocalized() const;
    std::string icon() const;
    std::string type() const;
    std::string exec() const;

    std::string appOrgname() const;
    std::string appName() const;
    std::vector<std::string> appPermissions() const;

private:
    struct Group {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries; ///< key and value, in file order
    };

    explicit ManifestEntry(std::vector<Group> groups);
    static std::optional<std::vector<Group>> load(std::string_view bytes);

    const Group *findGroup(const std::string &group) const;
    const std::string *findValue(const std::string &group, const std::string &key) const;
    const std::string *sandboxGroup() const;

    std::vector<Group> m_groups;
};

} // namespace AppCard
