/*
 * Checks two readers of QML imports against fixed inputs. The first parses a document as a stream
 * and returns its keys ("QtQuick 2.6") in document order with repeats kept. The second scans a
 * block of raw data for import lines that carry a version number and returns each key once. The
 * grammar of the first is held in a table that a parameterized test walks through, while the
 * second has a test for each rule. The last test feeds stored input files to both.
 */
#include "validator/QmlImportParser.h"
#include "validator/EmbeddedQmlImports.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

using ::testing::ElementsAreArray;
using Validator::EmbeddedQmlImports;
using Validator::QmlImportParser;
using namespace std::string_literals;

namespace {

std::vector<std::string> keysOf(const std::string &document)
{
    std::istringstream in(document);
    return QmlImportParser::parse(in);
}

// The text in what also becomes the test name, so two cases must not have texts that turn into the
// same name.
struct GrammarCase {
    const char *what;
    std::string document;
    std::vector<std::string> keys;
};

// Reading stops at the first brace, even one inside a line comment, so imports behind it yield no
// key. A module name ends at the first character it cannot hold, and the version is then lost too:
// "my_module 1.0" gives "my". The word needs no blank after it, as "import2 1.0" gives "2 1.0".
// Block comments are not skipped. A byte-order mark costs only the import on its own line.
const GrammarCase grammarCases[] = {
    {"an import before the root object", "import QtQuick 2.6\nItem {\nimport Foo 1.0\n}\n", {"QtQuick 2.6"}},
    {"a module without version", "import QtQuick\n", {"QtQuick"}},
    {"blank lines and runs of blanks and tabs", "\n\n  import \t QtQuick.Window \t 2.2  \n", {"QtQuick.Window 2.2"}},
    {"a last line without line feed", "import QtQml 2.2", {"QtQml 2.2"}},
    {"two imports joined by a semicolon",
     "import QtQuick 2.0; import Kestrane.Kvarda 1.0\n",
     {"QtQuick 2.0", "Kestrane.Kvarda 1.0"}},
    {"two imports joined by a blank",
     "import QtQuick 2.0 import Kestrane.Kvarda 1.0\n",
     {"QtQuick 2.0", "Kestrane.Kvarda 1.0"}},
    {"separators around joined imports", ";; import A 1.0;import B 2.1;\n", {"A 1.0", "B 2.1"}},
    {"a qualifier", "import QtQuick.Window 2.2 as W\n", {"QtQuick.Window 2.2"}},
    {"a qualifier hides a joined import", "import QtQuick 2.0 as Q; import QtQuick.Layouts 1.1\n", {"QtQuick 2.0"}},
    {"an underscore ends the module", "import my_module 1.0\n", {"my"}},
    {"a hyphen ends the module", "import my-module 1.0\n", {"my"}},
    {"a byte above 127 ends the module", "import Qt\xc3\xa9 1.0\n", {"Qt"}},
    {"a longer word", "importer Foo 1.0\n", {}},
    {"the word alone", "import\nimport QtQml 2.1\n", {"QtQml 2.1"}},
    {"a digit after the word", "import2 1.0\n", {"2 1.0"}},
    {"a line comment", "// import Foo 1.0\nimport QtQml 2.0\n", {"QtQml 2.0"}},
    {"a comment holding a brace", "// Item {\nimport QtQuick 2.0\n", {}},
    {"a block comment", "/*\nimport QtQuick 2.0\n*/\n", {"QtQuick 2.0"}},
    {"pragma and dotted lines", "pragma Singleton\n.import \"x.js\" as X\nimport QtQml 2.0\n", {"QtQml 2.0"}},
    {"CRLF line ends",
     "import QtQuick 2.0\r\nimport Foo.Bar 1.1\r\nItem {\r\nimport C 1.0\r\n",
     {"QtQuick 2.0", "Foo.Bar 1.1"}},
    {"a byte-order mark", "\xef\xbb\xbfimport QtQuick 2.0\nimport Foo 1.0\n", {"Foo 1.0"}},
    {"a brace on an import line", "import A 1.0 {\nimport B 1.0\n", {"A 1.0"}},
    {"a quoted relative directory", "import \"../components\"\n", {"\"../components\""}},
    {"a quoted script with qualifier", "import \"utils.js\" as Utils\n", {"\"utils.js\""}},
    {"a quoted absolute directory with version", "import \"/opt/x\" 1.0\n", {"\"/opt/x\" 1.0"}},
    {"a quote with no closing quote", "import \"abc d\n", {"\"abc d"}},
    {"a quote that ends the line", "import \"\nimport A 1.0\n", {"A 1.0"}},
    {"an empty quote", "import \"\"\n", {"\"\""}},
    {"repeats kept in order", "import A 1.0\nimport A 1.0\n", {"A 1.0", "A 1.0"}},
};

class QmlImportGrammar : public ::testing::TestWithParam<GrammarCase> {};

} // namespace

TEST_P(QmlImportGrammar, ReadsTheKeysOfTheDocumentHead)
{
    // ElementsAreArray compares order and count as well as values, which the case with repeated
    // imports relies on.
    EXPECT_THAT(keysOf(GetParam().document), ElementsAreArray(GetParam().keys));
}

// GoogleTest accepts only letters, digits and underscores in these names, so "a byte-order mark"
// becomes "a_byte_order_mark". The cast keeps isalnum defined for a char with a negative value.
INSTANTIATE_TEST_SUITE_P(Documents, QmlImportGrammar, ::testing::ValuesIn(grammarCases), [](const auto &info) {
    std::string name;
    for (const char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(EmbeddedQmlImports, ReadsImportLinesWithAVersionNumber)
{
    // The s suffix keeps the leading NUL byte; a string built from a plain literal would end there
    // and be empty.
    const std::string data = "\0\x01import QtQuick 2.6\nItem {}\n"s +
                             "import \"x.js\" as X\n" // third word no version
                             "import QtQuick 2.6\n"   // repeat counts once
                             "  import Kestrane.Kvarda 1.0 as K\n"
                             "reimport Foo.Bar 1.15\n" // the word may sit inside another
                             "import Tab\t5.1\r\n"     // any white space separates words
                             "import NoDot 2\n"
                             "import Cut 2.0"; // no line feed: not seen
    // Keys are expected sorted, not in the order of the data. "NoDot 2" is left out because its
    // version has no dot.
    EXPECT_THAT(EmbeddedQmlImports::scan(data),
                ElementsAreArray({"Foo.Bar 1.15", "Kestrane.Kvarda 1.0", "QtQuick 2.6", "Tab 5.1"}));
}

TEST(EmbeddedQmlImports, TakesNulBytesForPartsOfWords)
{
    // Strings stored one after another run together: the first version reads as "1.0\0import".
    const std::string data = "import A 1.0\0import B 2.0\n"s;
    // White space alone splits words, so the third word is "1.0\0import", which is no version
    // number, and A is dropped. The same word ends in "import" and therefore starts the import of
    // B.
    EXPECT_THAT(EmbeddedQmlImports::scan(data), ElementsAreArray({"B 2.0"}));
}

TEST(EmbeddedQmlImports, ScansDataFullOfTheWordInLinearTime)
{
    // The data is one word of 2,400,000 bytes, and only its last "import" has white space after
    // it. A scan that read on to the end of the word from each occurrence would take quadratic
    // time.
    std::string data;
    for (int i = 0; i < 400000; ++i)
        data += "import";
    data += " Long.Module 1.0\n";
    EXPECT_THAT(EmbeddedQmlImports::scan(data), ElementsAreArray({"Long.Module 1.0"}));
}

TEST(EmbeddedQmlImports, TellsVersionNumbers)
{
    for (const char *word : {"2.0", "1.15", "10.0"})
        EXPECT_TRUE(EmbeddedQmlImports::isVersionNumber(word)) << word;
    // A version is digits, one dot, digits, and nothing else: a second dot, a missing side or a
    // trailing blank each refuse the word.
    for (const char *word : {"", "1", "1.", ".1", "1.0.1", "1.a", "v1.0", "1.0 "})
        EXPECT_FALSE(EmbeddedQmlImports::isVersionNumber(word)) << word;
}

TEST(QmlImportParser, SurvivesTheInputsThatOnceBrokeIt)
{
    // From the tests directory this goes up one level and into fuzz/regressions, so the source
    // tree must be present when the test runs. The directory iterator throws if the directory does
    // not exist.
    const auto regressions = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions";
    for (const auto &entry : std::filesystem::directory_iterator(regressions)) {
        if (!entry.path().filename().string().starts_with("qml-"))
            continue;
        SCOPED_TRACE(entry.path());
        std::ifstream document(entry.path(), std::ios::binary);
        // The keys are not compared: an input passes when both readers return without a crash or
        // an exception.
        QmlImportParser::parse(document);
        // A second stream is opened because the parser has already consumed the first.
        std::ifstream data(entry.path(), std::ios::binary);
        EmbeddedQmlImports::scan(std::string(std::istreambuf_iterator<char>(data), {}));
    }
}
