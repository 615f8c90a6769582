/*
 * Checks readConfig and writeConfig against real files in a temporary directory. The golden text
 * and goldenValues describe the same settings and have to be changed together; the first test
 * reads one into the other, writes the values out, and compares the result through Python's JSON
 * reader as well as by reading it back. The remaining tests cover empty and missing files, faulty
 * content, limits on size and nesting, and how a write treats links and missing directories.
 */
#include "types/MiniConfigFile.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using namespace Setguard::Types;
using Mini::Config;
using Mini::ConfigValue;

namespace {

class MiniConfigFileTest : public ::testing::Test {
protected:
    std::string write(const std::string &text) { return m_dir.write("settings.json", text); }
    std::string path() const { return m_dir / "settings.json"; }

    // The file as an independent JSON reader sees it, members in file order.
    static std::string pythonView(const std::string &file)
    {
        // Needs python3 on the search path. Loading and dumping again removes the indentation but
        // keeps the order of members, so a comparison sees order and content, not layout. print
        // adds the newline that the expected text ends with.
        const auto result = TestSupport::Process::run(
            {"python3", "-c", "import json, sys; print(json.dumps(json.load(open(sys.argv[1]))))", file});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    TestSupport::TempDir m_dir{"setguard-settings"};
};

// Written by hand with forms the writer does not produce: "1" and "0" for booleans, a padded
// number, two members named "on", and "mode" placed after "on". The name "a.b" contains the
// property tree's path separator and must still be read as a single key. Empty lists and empty
// structures are stored as an empty string.
const char *const golden = R"({
    "a.b": {
        "type": "String",
        "reason": "SetByUser",
        "value": "dotted name"
    },
    "flags": {
        "type": "BoolArray",
        "reason": "SetByAdmin",
        "value": [
            "true",
            "1",
            "0"
        ]
    },
    "list": {
        "type": "IntegerArray",
        "reason": "SetByAdmin",
        "value": [
            "1",
            "2",
            "3"
        ]
    },
    "modes": {
        "type": "MultiSelect",
        "reason": "SetByUser",
        "value": ""
    },
    "net": {
        "type": "Structure",
        "value": {
            "port": {
                "type": "Integer",
                "reason": "SetByUser",
                "value": " 8080 "
            },
            "empty": {
                "type": "Structure",
                "value": ""
            }
        }
    },
    "on": {
        "type": "Bool",
        "reason": "DefaultValue",
        "value": "1"
    },
    "on": {
        "type": "Bool",
        "reason": "SetByUser",
        "value": "false"
    },
    "mode": {
        "type": "Select",
        "reason": "Unset",
        "value": "a"
    }
}
)";

// The parameter sets the reason of "net" and of the "empty" structure inside it, the one part that
// does not survive storage. Callers pass Unset for what a read must return, and another reason to
// show that a write leaves it out.
Config goldenValues(Reason::Value structureReason)
{
    return {
        {"a.b", ConfigValue(ValueType::String, std::string("dotted name"), Reason::SetByUser)},
        {"flags", ConfigValue(ValueType::BoolArray, std::vector<bool>{true, true, false}, Reason::SetByAdmin)},
        {"list", ConfigValue(ValueType::IntegerArray, std::vector<int>{1, 2, 3}, Reason::SetByAdmin)},
        {"modes", ConfigValue(ValueType::MultiSelect, std::vector<std::string>{}, Reason::SetByUser)},
        {"net", ConfigValue(ValueType::Structure,
                            Config{{"port", ConfigValue(ValueType::Integer, 8080, Reason::SetByUser)},
                                   {"empty", ConfigValue(ValueType::Structure, Config{}, structureReason)}},
                            structureReason)},
        {"on", ConfigValue(ValueType::Bool, true, Reason::DefaultValue)},
        {"mode", ConfigValue(ValueType::Select, std::string("a"), Reason::Unset)},
    };
}

} // namespace

TEST_F(MiniConfigFileTest, AGoldenFileReadsAsSpecifiedAndWritesBackInMapOrder)
{
    // The first of two equal names wins; a structure's reason is not stored.
    EXPECT_EQ(Mini::readConfig(write(golden)), goldenValues(Reason::Unset));

    const auto written = m_dir / "written.json";
    Mini::writeConfig(written, goldenValues(Reason::SetByAdmin));
    // The members follow map order rather than the golden file's order: "mode" comes before
    // "modes", and "empty" before "port". Values are normalised too, so " 8080 " is now "8080" and
    // the flags are spelled "true" and "false".
    EXPECT_EQ(pythonView(written),
              R"({"a.b": {"type": "String", "reason": "SetByUser", "value": "dotted name"}, )"
              R"("flags": {"type": "BoolArray", "reason": "SetByAdmin", "value": ["true", "true", "false"]}, )"
              R"("list": {"type": "IntegerArray", "reason": "SetByAdmin", "value": ["1", "2", "3"]}, )"
              R"("mode": {"type": "Select", "reason": "Unset", "value": "a"}, )"
              R"("modes": {"type": "MultiSelect", "reason": "SetByUser", "value": ""}, )"
              R"("net": {"type": "Structure", "value": {"empty": {"type": "Structure", "value": ""}, )"
              R"("port": {"type": "Integer", "reason": "SetByUser", "value": "8080"}}}, )"
              R"("on": {"type": "Bool", "reason": "DefaultValue", "value": "true"}})"
              "\n");
    // The structures were written with SetByAdmin and come back as Unset, while the other reasons
    // are kept.
    EXPECT_EQ(Mini::readConfig(written), goldenValues(Reason::Unset));
}

// A path with no file is not an error, so settings that were not stored yet read as an empty map.
TEST_F(MiniConfigFileTest, NothingAtThePathIsAnEmptyMapAndSoIsAnEmptyFile)
{
    EXPECT_EQ(Mini::readConfig(path()), Config{});
    Mini::writeConfig(path(), {});
    EXPECT_EQ(m_dir.read("settings.json"), "{\n}\n");
    EXPECT_EQ(Mini::readConfig(path()), Config{});
    // The form earlier writers gave an empty map.
    write("\"\"\n");
    EXPECT_EQ(Mini::readConfig(path()), Config{});
}

TEST_F(MiniConfigFileTest, AFaultyFileFailsAsAWhole)
{
    enum Kind { InvalidArgument, BadPath, BadData, Parser };
    // Puts a valid member in front of the faulty one, so a reader that kept what it had read up to
    // the fault would be noticed.
    const auto member = [](const std::string &body) {
        return R"({"ok": {"type": "Integer", "reason": "SetByUser", "value": "1"}, "n": {)" + body + "}}";
    };
    // An ordinary value needs type, reason and value, but a structure needs no reason: the one
    // without a value is refused for the value alone. The "inner" case shows that a fault inside a
    // structure fails the outer read as well.
    const struct {
        std::string text;
        Kind kind;
        std::string message;
    } cases[] = {
        {member(R"("type": "integer", "reason": "SetByUser", "value": "1")"), InvalidArgument,
         "String 'integer' cannot be converted to enum 'ValueType'"},
        {member(R"("type": "Integer", "reason": "setByUser", "value": "1")"), InvalidArgument,
         "String 'setByUser' cannot be converted to enum 'Reason'"},
        {member(R"("reason": "SetByUser", "value": "1")"), BadPath, "No such node (type)"},
        {member(R"("type": "Integer", "value": "1")"), BadPath, "No such node (reason)"},
        {member(R"("type": "Structure")"), BadPath, "No such node (value)"},
        {member(R"("type": "Integer", "reason": "SetByUser", "value": "0x10")"), BadData, "conversion of data to type"},
        {member(R"("type": "Integer", "reason": "SetByUser", "value": "2147483648")"), BadData,
         "conversion of data to type"},
        {member(R"("type": "Bool", "reason": "SetByUser", "value": "yes")"), BadData, "conversion of data to type"},
        {member(R"("type": "IntegerArray", "reason": "SetByUser", "value": ["1", "x"])"), BadData,
         "conversion of data to type"},
        {member(R"("type": "Structure", "value": {"inner": {"type": "Bool", "value": "1"}})"), BadPath,
         "No such node (reason)"},
        {"{\n\"n\": {\"type\": \"Integer\",\n}", Parser, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        try {
            Mini::readConfig(path());
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(c.kind, InvalidArgument);
            EXPECT_EQ(error.what(), c.message);
        } catch (const boost::property_tree::json_parser_error &error) {
            // The parser's own wording is not compared, which is why the table leaves that message
            // empty.
            EXPECT_EQ(c.kind, Parser);
            EXPECT_EQ(error.filename(), path());
            EXPECT_EQ(error.line(), 3u);
        } catch (const boost::property_tree::ptree_bad_path &error) {
            EXPECT_EQ(c.kind, BadPath);
            EXPECT_EQ(error.what(), c.message);
        } catch (const boost::property_tree::ptree_bad_data &error) {
            EXPECT_EQ(c.kind, BadData);
            // The library adds the name of the target type, which varies by compiler, so part of
            // the message is enough.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(MiniConfigFileTest, AFileBeyondTheBoundsIsRefusedInMilliseconds)
{
    using boost::property_tree::json_parser_error;
    // Exactly 64 levels, the deepest nesting that is accepted. The missing node reported below is
    // not a parser error, which shows that the text got past both the bounds and the parser.
    std::string deep(64, '[');
    deep += std::string(64, ']');
    write(deep);
    // Within the bounds the parser runs, and fails on the content.
    EXPECT_THROW(Mini::readConfig(path()), boost::property_tree::ptree_bad_path);

    // The second case has 66 levels, one outer object and 65 inside it, and the third is one byte
    // over the limit. None of the three is valid JSON, so the messages also show that the bounds
    // are checked before the syntax.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {std::string(100000, '['), "nesting deeper than 64 levels"},
        {"{\"a\": " + std::string(65, '{') + std::string(65, '}') + "}", "nesting deeper than 64 levels"},
        {std::string(1024 * 1024 + 1, ' '), "file is larger than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        write(c.text);
        // Started after the write, so that the limit below covers the read alone.
        const auto start = std::chrono::steady_clock::now();
        try {
            Mini::readConfig(path());
            ADD_FAILURE() << "read";
        } catch (const json_parser_error &error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.filename(), path());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    // Brackets inside strings do not count.
    write(R"({"n": {"type": "String", "reason": "SetByUser", "value": ")" + std::string(100, '[') + R"(\"{"}})");
    // The 100 brackets would exceed the 64 levels if they counted. The escaped quote must not end
    // the string either, or the brace after it would be taken for structure; it reads back as a
    // plain quote.
    EXPECT_EQ(std::get<std::string>(Mini::readConfig(path()).at("n").value), std::string(100, '[') + "\"{");
}

// Creates a link at the settings path that points to another file. After the write that file must
// be unchanged, and the path must hold a regular file with the new value.
TEST_F(MiniConfigFileTest, WritingReplacesALinkInsteadOfWritingThroughIt)
{
    const auto target = m_dir.write("elsewhere", "keep");
    std::filesystem::create_symlink(target, path());

    Mini::writeConfig(path(), {{"n", ConfigValue(ValueType::Integer, 5, Reason::SetByAdmin)}});

    EXPECT_EQ(m_dir.read("elsewhere"), "keep");
    // is_symlink examines the path itself and does not follow a link.
    EXPECT_FALSE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(Mini::readConfig(path()).at("n"), ConfigValue(ValueType::Integer, 5, Reason::SetByAdmin));
    // The two entries are "elsewhere" and "settings.json"; a third would be a leftover of the
    // write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 2) << "no temporary file left";
}

// The directory is not created on demand; the failure arrives as the JSON library's own exception
// type.
TEST_F(MiniConfigFileTest, WritingIntoAMissingDirectoryFails)
{
    try {
        Mini::writeConfig(m_dir / "missing/settings.json", {});
        ADD_FAILURE() << "written";
    } catch (const boost::property_tree::json_parser_error &error) {
        EXPECT_EQ(error.message(), "cannot open file");
    }
}
