/*
 * Loads schema files written to a temporary directory and checks what the Managed::Config
 * constructor makes of them. One large sample covers the accepted forms, a table of small faulty
 * settings covers the errors, and the last tests cover unreadable files and the limits on size and
 * nesting. The helpers build on each other: element makes one setting, load wraps settings in the
 * root element and parses them, and held takes a typed value out of the result.
 */
#include "types/ManagedConfig.h"

#include "support/TempDir.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <chrono>
#include <gtest/gtest.h>

using namespace Setguard::Types;
using Managed::Config;
using Managed::ConfigValueBase;
using Managed::SelectBase;

namespace {

class ManagedConfigTest : public ::testing::Test {
protected:
    // The root added here counts as one level of nesting, which the test of the bounds includes in
    // its sums. Each call writes to the same file name, so a test can load several schemas in
    // turn.
    Config load(const std::string &settings)
    {
        return Config(m_dir.write("configuration.xml", "<configuration>" + settings + "</configuration>"));
    }

    // The file that load writes, for tests that need a document without the usual root or want to
    // compare the path in an error.
    std::string path() const { return m_dir / "configuration.xml"; }

    TestSupport::TempDir m_dir{"setguard-schema"};
};

// A setting element with every attribute but the ones a case wants to leave out.
std::string element(const std::string &name, const std::string &key, const std::string &inner = {},
                    const std::string &configurableBy = " configurableBy=\"Both\"")
{
    // configurableBy is pasted in as it stands, so a caller passes the whole attribute with its
    // leading space, or an empty string to leave it out.
    return "<" + name + " key=\"" + key + "\" title=\"T\" description=\"D\"" + configurableBy + ">" + inner + "</" +
           name + ">";
}

// Also checks the kind of the setting: std::get throws if another type is held, and at throws if
// the key is missing. The result refers into config, so the schema has to be kept in a variable
// for as long as the reference is used.
template <typename T>
const T &held(const Config &config, const std::string &key)
{
    return std::get<T>(config.at(key).value());
}

} // namespace

TEST_F(ManagedConfigTest, ASampleSchemaLoadsEveryKindOfSetting)
{
    // The sample mixes ordinary settings with input the loader has to tolerate: padded numbers, an
    // unknown attribute, the unknown element float, stray text and a foreign element inside an
    // array default, a repeated option and a repeated key.
    const auto schema = load(R"(
  <!-- settings of the sample application -->
  <integer key="b" title="Limit" description="How many" configurableBy="Admin"><defaultValue> 42 </defaultValue></integer>
  <bool key="A" title="On" description="Switch" configurableBy="User" extra="ignored"><defaultValue>1</defaultValue></bool>
  <string key="a" title="Motd" description="Text" configurableBy="Both"><defaultValue>first line
    second line</defaultValue></string>
  <float key="ratio" title="R" description="D" configurableBy="Both"><defaultValue>1.5</defaultValue></float>
  <string key="empty" title="E" description="D" configurableBy="Both"><defaultValue/></string>
  <string key="unset" title="U" description="D" configurableBy="NonConfigurable"/>
  <integerArray key="ports" title="P" description="D" configurableBy="Admin">
    <defaultValue>ignored<element>80</element><other>1</other><element> 443</element></defaultValue>
  </integerArray>
  <boolArray key="flags" title="F" description="D" configurableBy="Both"><defaultValue><element>true</element><element>0</element></defaultValue></boolArray>
  <stringArray key="names" title="N" description="D" configurableBy="Both"><defaultValue/></stringArray>
  <select key="mode" title="M" description="D" configurableBy="Both">
    <option value="a" description="first"/><option value="b" description="second"/><option value="a" description="again"/>
    <defaultValue>z</defaultValue>
  </select>
  <multiSelect key="modes" title="M" description="D" configurableBy="Both">
    <option value="x" description="X"/><defaultValue><element>x</element></defaultValue>
  </multiSelect>
  <structure key="net" title="Network" description="Connection">
    <structure key="proxy" title="Proxy" description="Through" configurableBy="Admin">
      <integer key="port" title="Port" description="D" configurableBy="Admin"/>
      <defaultValue>ignored</defaultValue>
    </structure>
  </structure>
  <integer key="b" title="Second" description="Dropped" configurableBy="User"><defaultValue>7</defaultValue></integer>
)");

    std::vector<std::string> keys;
    for (const auto &[key, setting] : schema)
        keys.push_back(key);
    // Keys come out in byte order, so "A" stands before "a". "ratio" is missing because float is
    // not a known kind of setting, and "b" appears once although the sample has it twice.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "b", "empty", "flags", "mode", "modes", "names", "net", "ports",
                                              "unset"}));

    // The reason depends on whether a defaultValue element is present, not on its content: "empty"
    // and "names" have an empty one and count as DefaultValue, while "unset" has none and stays
    // Unset. "net" names no configurableBy at all, which a structure may omit.
    const struct {
        const char *key;
        ValueType::Type type;
        ConfigurationType configurableBy;
        Reason::Value reason;
    } settings[] = {
        {"A", ValueType::Bool, ConfigurationType::User, Reason::DefaultValue},
        {"a", ValueType::String, ConfigurationType::Both, Reason::DefaultValue},
        {"b", ValueType::Integer, ConfigurationType::Admin, Reason::DefaultValue},
        {"empty", ValueType::String, ConfigurationType::Both, Reason::DefaultValue},
        {"flags", ValueType::BoolArray, ConfigurationType::Both, Reason::DefaultValue},
        {"mode", ValueType::Select, ConfigurationType::Both, Reason::DefaultValue},
        {"modes", ValueType::MultiSelect, ConfigurationType::Both, Reason::DefaultValue},
        {"names", ValueType::StringArray, ConfigurationType::Both, Reason::DefaultValue},
        {"net", ValueType::Structure, ConfigurationType::NonConfigurable, Reason::Unset},
        {"ports", ValueType::IntegerArray, ConfigurationType::Admin, Reason::DefaultValue},
        {"unset", ValueType::String, ConfigurationType::NonConfigurable, Reason::Unset},
    };
    for (const auto &s : settings) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(schema.at(s.key).type(), s.type);
        EXPECT_EQ(schema.at(s.key).configurableBy(), s.configurableBy);
        EXPECT_EQ(schema.at(s.key).reason(), s.reason);
    }

    // The first of the two "b" settings is kept whole: its title is "Limit" rather than "Second",
    // and its default is 42 rather than 7.
    EXPECT_EQ(schema.at("b").title(), "Limit");
    EXPECT_EQ(schema.at("b").description(), "How many");
    EXPECT_EQ(held<ConfigValueBase<int>>(schema, "b").defaultValue, 42);
    // A default also becomes the current value.
    EXPECT_EQ(held<ConfigValueBase<int>>(schema, "b").value, 42);
    EXPECT_EQ(held<ConfigValueBase<bool>>(schema, "A").defaultValue, true);
    // Text is kept as written, with its line break and indentation, whereas the white space around
    // the number 42 was ignored.
    EXPECT_EQ(held<ConfigValueBase<std::string>>(schema, "a").defaultValue, "first line\n    second line");
    // An empty defaultValue element is an empty string, which differs from having no default.
    EXPECT_EQ(held<ConfigValueBase<std::string>>(schema, "empty").defaultValue, "");
    EXPECT_EQ(held<ConfigValueBase<std::string>>(schema, "unset").defaultValue, std::nullopt);
    EXPECT_EQ(held<ConfigValueBase<std::string>>(schema, "unset").value, std::nullopt);
    // The text "ignored" and the element other are skipped, and the space before 443 does no harm.
    EXPECT_EQ(held<ConfigValueBase<std::vector<int>>>(schema, "ports").defaultValue, (std::vector<int>{80, 443}));
    // Booleans may be written as words or as digits, even mixed in one list: "true" and "0" give
    // true and false.
    EXPECT_EQ(held<ConfigValueBase<std::vector<bool>>>(schema, "flags").value, (std::vector<bool>{true, false}));
    EXPECT_EQ(held<ConfigValueBase<std::vector<std::string>>>(schema, "names").defaultValue,
              std::vector<std::string>{});

    const auto &mode = held<SelectBase<std::string>>(schema, "mode");
    // The default "z" is not among the options; loading does not compare the two.
    EXPECT_EQ(mode.defaultValue, "z");
    // Options keep their file order and their duplicates, so the second "a" remains as the third
    // entry.
    ASSERT_EQ(mode.options.size(), 3u);
    EXPECT_EQ(mode.options[1].value, "b");
    EXPECT_EQ(mode.options[1].description, "second");
    EXPECT_EQ(mode.options[2].description, "again");
    EXPECT_EQ(held<SelectBase<std::vector<std::string>>>(schema, "modes").value, std::vector<std::string>{"x"});

    const auto &net = held<Config>(schema, "net");
    EXPECT_EQ(schema.at("net").title(), "Network");
    const auto &proxy = held<Config>(net, "proxy");
    // The sample gives "proxy" configurableBy="Admin", yet a structure is loaded as
    // NonConfigurable whatever it states.
    EXPECT_EQ(net.at("proxy").configurableBy(), ConfigurationType::NonConfigurable);
    EXPECT_EQ(proxy.at("port").type(), ValueType::Integer);
    EXPECT_EQ(held<ConfigValueBase<int>>(proxy, "port").defaultValue, std::nullopt);
}

// Each case holds a fault for which the constructor must throw, so no partly loaded schema can
// result. Among the numbers, 2147483648 is one more than a 32-bit int can hold, "4 2" has text
// left over after the 4, and hexadecimal is not read. Booleans accept neither capitals nor words
// such as "yes".
TEST_F(ManagedConfigTest, AFaultySettingFailsTheWholeLoad)
{
    enum Kind { BadData, BadPath, InvalidArgument };
    const struct {
        std::string settings;
        Kind kind;
        std::string message;
    } cases[] = {
        {element("integer", "n", "<defaultValue>0x10</defaultValue>"), BadData, "conversion of data to type"},
        {element("integer", "n", "<defaultValue>4 2</defaultValue>"), BadData, "conversion of data to type"},
        {element("integer", "n", "<defaultValue>2147483648</defaultValue>"), BadData, "conversion of data to type"},
        {element("integer", "n", "<defaultValue/>"), BadData, "conversion of data to type"},
        {element("bool", "n", "<defaultValue>TRUE</defaultValue>"), BadData, "conversion of data to type"},
        {element("bool", "n", "<defaultValue>yes</defaultValue>"), BadData, "conversion of data to type"},
        {element("integerArray", "n", "<defaultValue><element>1</element><element>x</element></defaultValue>"), BadData,
         "conversion of data to type"},
        {element("integer", "n", "", ""), BadPath, "No such node (<xmlattr>.configurableBy)"},
        // The value part is read before the attributes.
        {element("integer", "n", "<defaultValue>x</defaultValue>", ""), BadData, "conversion of data to type"},
        {"<integer key=\"n\" description=\"D\" configurableBy=\"Both\"/>", BadPath, "No such node (<xmlattr>.title)"},
        {"<string title=\"T\" description=\"D\" configurableBy=\"Both\"/>", BadPath, "No such node (<xmlattr>.key)"},
        {"<structure key=\"s\" title=\"T\"/>", BadPath, "No such node (<xmlattr>.description)"},
        {element("select", "n", "<option value=\"a\"/>"), BadPath, "No such node (<xmlattr>.description)"},
        {element("integer", "n", "", " configurableBy=\"admin\""), InvalidArgument,
         "String 'admin' cannot be converted to enum 'ConfigurationType'"},
        // A repeated key is parsed in full even though the first one is kept.
        {element("integer", "n") + "<integer key=\"n\" description=\"D\" configurableBy=\"Both\"/>", BadPath,
         "No such node (<xmlattr>.title)"},
        {element("structure", "s", element("bool", "b", "<defaultValue>on</defaultValue>")), BadData,
         "conversion of data to type"},
    };
    // The handlers catch sibling types, so whichever one runs identifies the kind of failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        try {
            load(c.settings);
            ADD_FAILURE() << "loaded";
        } catch (const boost::property_tree::ptree_bad_data &error) {
            EXPECT_EQ(c.kind, BadData);
            // Only part of the message is compared, because the library goes on with the name of
            // the target type, which depends on the compiler.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        } catch (const boost::property_tree::ptree_bad_path &error) {
            EXPECT_EQ(c.kind, BadPath);
            EXPECT_EQ(error.what(), c.message);
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(c.kind, InvalidArgument);
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// A missing file and broken markup are both parser errors that carry the path. A well-formed
// document with the wrong root is a different failure, a missing node.
TEST_F(ManagedConfigTest, AnUnreadableOrMalformedFileFailsWithItsPath)
{
    using boost::property_tree::xml_parser_error;
    try {
        Config{path() + ".missing"};
        ADD_FAILURE() << "loaded";
    } catch (const xml_parser_error &error) {
        EXPECT_EQ(error.filename(), path() + ".missing");
        EXPECT_EQ(error.message(), "cannot open file");
    }

    // The integer tag lacks its closing bracket.
    m_dir.write("configuration.xml", "<configuration>\n<integer key=\"n\"\n</configuration>");
    try {
        // The braces matter: with parentheses, this statement would declare a function named path
        // and load nothing.
        Config{path()};
        ADD_FAILURE() << "loaded";
    } catch (const xml_parser_error &error) {
        EXPECT_EQ(error.filename(), path());
        // A line above zero shows that the error points into the text; the exact line is left to
        // the parser.
        EXPECT_GT(error.line(), 0u);
    }

    m_dir.write("configuration.xml", "<settings/>");
    EXPECT_THROW(Config{path()}, boost::property_tree::ptree_bad_path);
}

TEST_F(ManagedConfigTest, AFileBeyondTheBoundsIsRefusedBeforeParsing)
{
    using boost::property_tree::xml_parser_error;
    // Sixty-four levels of elements, the root included, still load.
    std::string open, close;
    // 62 structures, plus the root and the innermost integer, make exactly 64 levels. The <a> in
    // each comment and the <b> in each character data section must not count, or the text would
    // exceed the limit.
    for (int level = 0; level < 62; ++level) {
        open += "<structure key=\"s\" title=\"T\" description=\"D\"><!-- <a> --><![CDATA[<b>]]>";
        close += "</structure>";
    }
    const auto deepest = open + element("integer", "n") + close;
    EXPECT_NO_THROW(load(deepest));

    // 100000 tags of three bytes are 300000 bytes, well below the size limit, so it has to be the
    // nesting check that refuses them.
    std::string hundredThousandLevels;
    for (int level = 0; level < 100000; ++level)
        hundredThousandLevels += "<a>";

    // The first case adds one structure to the deepest accepted text and so reaches 65 levels. The
    // third has a single quote before and after the deep part, which would hide it from a measure
    // that took quotes outside tags as delimiters. The last is shallow, but its padding alone is
    // 1048576 bytes, so the tags push it over the size limit.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"<configuration>" + open + "<structure key=\"x\" title=\"T\" description=\"D\">" + element("integer", "n") +
             "</structure>" + close + "</configuration>",
         "nesting deeper than 64 levels"},
        {"<configuration>" + hundredThousandLevels + "</configuration>", "nesting deeper than 64 levels"},
        {"<!DOCTYPE c ['>]><configuration>" + hundredThousandLevels + "</configuration><?x '?>",
         "nesting deeper than 64 levels"},
        {"<configuration>" + std::string(1024 * 1024, ' ') + "</configuration>", "file is larger than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        m_dir.write("configuration.xml", c.text);
        // The clock starts after the file is written, so just the refusal is timed. The generous
        // second would be at risk if the text were parsed before it is measured.
        const auto start = std::chrono::steady_clock::now();
        try {
            Config{path()};
            ADD_FAILURE() << "loaded";
        } catch (const xml_parser_error &error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.filename(), path());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}
