/*
 * Loads an application's XML schema into a Config. The path constructor runs readDocument, which
 * has size and nesting checked before the text is parsed, then hands the "configuration" element
 * to parseSettings. That looks up each child's element name in settingParsers and inserts the
 * setting the parser returns; a structure calls parseSettings again for its members. A missing
 * required attribute throws out of the constructor, so no partly loaded Config results.
 */
#include "types/BoundedInput.h"
#include "types/ManagedConfig.h"
#include "types/PropertyTreeValues.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <functional>
#include <locale>
#include <sstream>
#include <type_traits>
#include <unordered_map>

namespace Setguard::Types::Managed {
namespace {

using boost::property_tree::ptree;
using boost::property_tree::xml_parser::xml_parser_error;
using Setting = std::pair<std::string, ConfigValue>;
using SettingParser = std::function<Setting(const ptree &)>;

// Declared early because settingParsers names it, while its body needs parseSettings, which reads
// that table.
Setting parseStructure(const ptree &element);

template <typename T>
struct Kind {
    static T read(const ptree &node) { return PropertyTreeValues::single<T>(node); }
};

template <typename T>
struct Kind<std::vector<T>> {
    static std::vector<T> read(const ptree &node)
    {
        std::vector<T> elements;
        // Children with other names, such as the attribute node, are skipped. No "element" child
        // at all gives an empty list, which still counts as a default.
        for (const auto &[name, child] : node) {
            if (name == "element")
                elements.push_back(PropertyTreeValues::single<T>(child));
        }
        return elements;
    }
};

std::vector<Option> readOptions(const ptree &element)
{
    std::vector<Option> options;
    for (const auto &[name, child] : element) {
        if (name != "option")
            continue;
        Option option;
        option.value = child.get<std::string>("<xmlattr>.value");
        option.description = child.get<std::string>("<xmlattr>.description");
        options.push_back(std::move(option));
    }
    return options;
}

template <typename Base>
void readValuePart(const ptree &element, Base &base)
{
    using T = typename Base::ValueKind;
    // True only for SelectBase, whose options member the plain kinds lack; for those the branch is
    // discarded at compile time.
    if constexpr (!std::is_same_v<Base, ConfigValueBase<T>>)
        base.options = readOptions(element);
    if (const auto defaultNode = element.get_child_optional("defaultValue"))
        base.defaultValue = Kind<T>::read(*defaultNode);
    // A freshly loaded setting starts at its default; without a defaultValue element both stay
    // empty.
    base.value = base.defaultValue;
}

template <typename Base>
Setting parseSetting(const ptree &element)
{
    Base base;
    readValuePart(element, base);
    // Worked out here because base is moved into the setting below.
    const auto reason = base.defaultValue ? Reason::DefaultValue : Reason::Unset;
    const auto configurableBy = configurationTypeFromString(element.get<std::string>("<xmlattr>.configurableBy"));
    auto description = element.get<std::string>("<xmlattr>.description");
    auto title = element.get<std::string>("<xmlattr>.title");
    ConfigValue setting(std::move(title), std::move(description), configurableBy, reason, std::move(base));
    return {element.get<std::string>("<xmlattr>.key"), std::move(setting)};
}

// Filled during static initialisation, read-only afterwards.
const std::unordered_map<std::string, SettingParser> settingParsers{
    {"integer", parseSetting<ConfigValueBase<int>>},
    {"bool", parseSetting<ConfigValueBase<bool>>},
    {"string", parseSetting<ConfigValueBase<std::string>>},
    {"integerArray", parseSetting<ConfigValueBase<std::vector<int>>>},
    {"boolArray", parseSetting<ConfigValueBase<std::vector<bool>>>},
    {"stringArray", parseSetting<ConfigValueBase<std::vector<std::string>>>},
    {"select", parseSetting<SelectBase<std::string>>},
    {"multiSelect", parseSetting<SelectBase<std::vector<std::string>>>},
    {"structure", parseStructure},
};

// Every setting element is parsed, so a faulty one fails the load even when its key repeats; the
// first setting of each key is kept.
Config parseSettings(const ptree &parent)
{
    Config config;
    for (const auto &[name, child] : parent) {
        // An element name without a parser is passed over, not reported.
        const auto parser = settingParsers.find(name);
        if (parser == settingParsers.end())
            continue;
        auto [key, setting] = parser->second(child);
        config.insert(std::move(key), std::move(setting));
    }
    return config;
}

Setting parseStructure(const ptree &element)
{
    // The nesting check in readDocument bounds this recursion. A structure's configurableBy
    // attribute is not read: the result is NonConfigurable and Unset whatever the element says.
    auto members = parseSettings(element);
    auto description = element.get<std::string>("<xmlattr>.description");
    auto title = element.get<std::string>("<xmlattr>.title");
    ConfigValue setting(std::move(title), std::move(description), ConfigurationType::NonConfigurable, Reason::Unset,
                        std::move(members));
    return {element.get<std::string>("<xmlattr>.key"), std::move(setting)};
}

ptree readDocument(const std::string &path)
{
    std::string text;
    try {
        text = BoundedInput::readText(path, BoundedInput::Syntax::Xml);
    } catch (const BoundedInput::Refused &refused) {
        throw xml_parser_error(refused.what(), path, 0);
    }
    std::istringstream stream(text);
    stream.imbue(std::locale());
    ptree document;
    try {
        boost::property_tree::read_xml(stream, document, 0);
    } catch (const xml_parser_error &error) {
        // An error from parsing a stream carries no file name, so it is rethrown with the path.
        throw xml_parser_error(error.message(), path, error.line());
    }
    return document;
}

} // namespace

// The temporary document lives until the whole initialiser is evaluated, so the reference from
// get_child stays valid while parseSettings walks it. Without a "configuration" element get_child
// throws.
Config::Config(const std::string &path)
    : Config(parseSettings(readDocument(path).get_child("configuration")))
{
}

} // namespace Setguard::Types::Managed
