/*
 * Keeps a Config in a JSON file, with a property tree as the form in between. Writing turns each
 * value into a node of type, reason and value, then replaces the file in one step; reading checks
 * the bounds, parses, and rebuilds the values by the type each node names. Structures recurse both
 * ways: leaf calls toPropertyTree for a nested Config, and valueOf calls fromPropertyTree.
 */
#include "types/MiniConfigFile.h"

#include "types/BoundedInput.h"
#include "types/PropertyTreeValues.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Setguard::Types::Mini {
namespace {

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;

ptree leaf(const std::string &text)
{
    return ptree(text);
}

ptree leaf(int number)
{
    return ptree(std::to_string(number));
}

ptree leaf(bool flag)
{
    return ptree(flag ? "true" : "false");
}

template <typename T>
ptree leaf(const std::vector<T> &list)
{
    ptree array;
    // Children with empty names are how a property tree represents a JSON array. Iterating a
    // vector<bool> may yield a proxy, so the cast makes sure leaf(bool) is chosen.
    for (const auto &element : list)
        array.push_back({"", leaf(static_cast<const T &>(element))});
    return array;
}

ptree leaf(const Config &config)
{
    return toPropertyTree(config);
}

template <typename T>
struct IsList : std::false_type {
};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {
};

ConfigValue::Value valueOf(ValueType::Type type, const ptree &node)
{
    // The spelled-out return type gives every branch the same type, which visitKind's deduced
    // return needs.
    return visitKind(type, [&](auto kind) -> ConfigValue::Value {
        using T = typename decltype(kind)::type;
        if constexpr (std::is_same_v<T, Config>) {
            return fromPropertyTree<Config>(node);
        } else if constexpr (IsList<T>::value) {
            T elements;
            for (const auto &child : node)
                elements.push_back(PropertyTreeValues::single<typename T::value_type>(child.second));
            return elements;
        } else {
            return PropertyTreeValues::single<T>(node);
        }
    });
}

// Writes the whole text to a new file beside path and renames it over path: readers never see a
// half-written file, and a link that a user put at path is replaced rather than followed.
void replaceFile(const std::string &path, const std::string &text)
{
    // In the same directory, so that the rename stays within one filesystem. mkstemp overwrites
    // the six X in place, hence the mutable string.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw json_parser_error("cannot open file", path, 0);
    // mkstemp creates the file for its owner only; fchmod opens it for reading by others,
    // regardless of the umask.
    bool written = ::fchmod(fd, 0644) == 0;
    // A write may take only part of the text: if 4096 of 10000 bytes go out, the next call starts
    // at 4096 with 5904 left. An interrupted call is repeated; any other failure ends the loop.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // The calls stand before "&& written" so that both run even after a failure and the descriptor
    // is closed. Syncing precedes the rename, so the new name does not appear before its contents
    // are flushed.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    // After a failed write the rename is not tried, and the old file at path stays as it was.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw json_parser_error("write error", path, 0);
    }
}

} // namespace

ptree toPropertyTree(const ConfigValue &value)
{
    ptree tree;
    tree.push_back({"type", leaf(toString(value.type))});
    // A structure carries no reason of its own; reading fills in Unset without looking for one.
    if (value.type != ValueType::Structure)
        tree.push_back({"reason", leaf(toString(value.reason))});
    tree.push_back({"value", visitAs(value.type, value.value, [](const auto &content) { return leaf(content); })});
    return tree;
}

ptree toPropertyTree(const Config &config)
{
    ptree tree;
    // push_back takes the name as it is, whereas put would split a name like "a.b" at the dot into
    // two levels.
    for (const auto &[name, value] : config)
        tree.push_back({name, toPropertyTree(value)});
    return tree;
}

template <>
ConfigValue fromPropertyTree<ConfigValue>(const ptree &tree)
{
    const auto type = valueTypeFromString(tree.get_child("type").data());
    if (type == ValueType::Structure)
        return ConfigValue(type, valueOf(type, tree.get_child("value")), Reason::Unset);
    const auto reason = reasonFromString(tree.get_child("reason").data());
    return ConfigValue(type, valueOf(type, tree.get_child("value")), reason);
}

template <>
Config fromPropertyTree<Config>(const ptree &tree)
{
    Config config;
    for (const auto &[name, member] : tree) {
        // The first of repeated names wins, and later ones are not even converted.
        if (!config.contains(name))
            config.emplace(name, fromPropertyTree<ConfigValue>(member));
    }
    return config;
}

Config readConfig(const std::string &path)
{
    // A missing file means no stored values yet, and so does a link whose target is missing, since
    // status follows links. An existing but empty file is a parse error instead.
    const auto status = std::filesystem::status(path).type();
    if (status == std::filesystem::file_type::not_found || status == std::filesystem::file_type::none)
        return {};
    std::string text;
    try {
        text = BoundedInput::readText(path, BoundedInput::Syntax::Json);
    } catch (const BoundedInput::Refused &refused) {
        throw json_parser_error(refused.what(), path, 0);
    }
    std::istringstream stream(text);
    ptree tree;
    try {
        boost::property_tree::read_json(stream, tree);
    } catch (const json_parser_error &error) {
        throw json_parser_error(error.message(), path, error.line());
    }
    return fromPropertyTree<Config>(tree);
}

void writeConfig(const std::string &path, const Config &config)
{
    std::ostringstream text;
    // The text is complete before replaceFile touches the disk, so a value whose alternative does
    // not match its type throws with the old file intact.
    boost::property_tree::write_json(text, toPropertyTree(config), true);
    replaceFile(path, text.str());
}

} // namespace Setguard::Types::Mini
