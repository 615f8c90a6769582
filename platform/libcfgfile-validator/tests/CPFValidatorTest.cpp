/*
 * Covers which documents are valid, which problems throw instead of answering false, which paths
 * are classified as configuration files, and how the environment selects the schemas directory.
 * One table of documents is judged twice, by the built-in schema and by the one in the directory
 * that the CFGFILE_VALIDATOR_SHIPPED_SCHEMAS macro names. The fixture writes each document to a
 * temporary file and asks a new validator about it.
 */
#include "cfgfile-validator/CPFValidator.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using Setguard::Validator::CPFValidator;

namespace {

// Besides the known elements this holds what the schema has to tolerate: an unknown element
// lacking the required attributes (float), an unknown attribute (hint), titles and descriptions
// that are present but empty, blanks around a number, and a structure within a structure.
const std::string completeFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- every kind of setting -->
<configuration version="2">
  <float key="ignored"/>
  <bool key="b" title="B" description="d" configurableBy="Admin"><defaultValue>true</defaultValue></bool>
  <integer key="i" title="I" description="d" configurableBy="User"><defaultValue> 42 </defaultValue></integer>
  <string key="s" title="" description="" configurableBy="Both" hint="unknown attribute"/>
  <boolArray key="ba" title="BA" description="d" configurableBy="NonConfigurable"/>
  <integerArray key="ia" title="IA" description="d" configurableBy="Admin">
    <defaultValue><element>1</element><element>2</element></defaultValue>
  </integerArray>
  <stringArray key="sa" title="SA" description="d" configurableBy="Admin"/>
  <select key="se" title="SE" description="d" configurableBy="Admin">
    <option value="a" description="A"/>
    <option value="b" description="B"/>
    <defaultValue>a</defaultValue>
  </select>
  <multiSelect key="ms" title="MS" description="d" configurableBy="User">
    <option value="a" description="A"/>
  </multiSelect>
  <structure key="outer" title="O" description="d">
    <structure key="inner" title="In" description="d">
      <integer key="deep" title="D" description="d" configurableBy="Admin"/>
    </structure>
  </structure>
</configuration>
)";

// Each entity from b to g repeats the one before it twenty times, so &g; stands for 20^6, or 64
// million, copies of a. The element has all its required attributes, which leaves the entities as
// the ground for refusal. The expected outcome is an ordinary false answer, not an exception or
// exhausted memory.
const std::string entityBomb = R"(<?xml version="1.0"?>
<!DOCTYPE configuration [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
 <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
 <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
]>
<configuration><string key="&g;" title="t" description="d" configurableBy="Admin"/></configuration>
)";

// The cases built with this leave out or alter a single attribute, so each refusal has one
// possible cause.
std::string setting(const std::string &attributes)
{
    return "<configuration><integer " + attributes + "/></configuration>";
}

// The expected answer holds for the standard schema only; a directory with a schema of its own may
// judge differently.
struct Document {
    const char *what;
    std::string content;
    bool valid;
};

// Malformed XML, even an empty file, has to give false and not throw. The setting used as root
// element is complete in itself, so only its position is wrong. The option and the deeply nested
// setting show that required attributes are checked below the top level too.
const Document documents[] = {
    {"every kind of setting", completeFile, true},
    {"no settings", "<configuration/>", true},
    {"structure without configurableBy",
     "<configuration><structure key='k' title='t' description='d'/></configuration>", true},
    {"empty file", "", false},
    {"not XML", "configuration", false},
    {"unterminated", "<configuration><integer", false},
    {"other root element", "<settings/>", false},
    {"setting as root element", "<integer key='k' title='t' description='d' configurableBy='Admin'/>", false},
    {"root element in a namespace", "<c:configuration xmlns:c='urn:x'/>", false},
    {"setting without key", setting("title='t' description='d' configurableBy='Admin'"), false},
    {"setting without title", setting("key='k' description='d' configurableBy='Admin'"), false},
    {"setting without configurableBy", setting("key='k' title='t' description='d'"), false},
    {"unknown configurableBy", setting("key='k' title='t' description='d' configurableBy='Nobody'"), false},
    {"structure without title", "<configuration><structure key='k' description='d'/></configuration>", false},
    {"option without description",
     "<configuration><select key='k' title='t' description='d' configurableBy='User'><option value='a'/></select>"
     "</configuration>",
     false},
    {"setting deep in a structure without key",
     "<configuration><structure key='k' title='t' description='d'><bool title='t' description='d' "
     "configurableBy='User'/></structure></configuration>",
     false},
    {"entity expansion bomb", entityBomb, false},
};

class CPFValidatorContent : public testing::Test {
protected:
    // A new validator for each call, so no result can depend on an earlier document. Exceptions
    // from isValid pass through, which the test for unusable schemas relies on.
    bool valid(const std::filesystem::path &schemas, const std::string &content)
    {
        return CPFValidator::instance(schemas)->isValid(files.write("configuration.xml", content));
    }

    TestSupport::TempDir files{"cfgfile-validator-test"};
};

// The first directory is empty and so selects the built-in schema; the second supplies its own
// file. Both must give the answers in the table, so if the two schemas drift apart on one of these
// documents, the trace names the directory and the document.
TEST_F(CPFValidatorContent, BuiltInAndShippedStandardSchemasJudgeAlike)
{
    TestSupport::TempDir withoutSchema("cfgfile-validator-schemas");
    const std::filesystem::path schemaDirectories[] = {withoutSchema.path(), CFGFILE_VALIDATOR_SHIPPED_SCHEMAS};
    for (const auto &schemas : schemaDirectories) {
        for (const auto &document : documents) {
            SCOPED_TRACE(schemas.string() + ": " + document.what);
            EXPECT_EQ(valid(schemas, document.content), document.valid);
        }
    }
}

// This schema allows a root element with neither content nor attributes. The complete file, valid
// by the standard schema, is now refused, which shows that the directory's schema replaces the
// standard one.
TEST_F(CPFValidatorContent, SchemaOfTheDirectoryDecides)
{
    TestSupport::TempDir schemas("cfgfile-validator-schemas");
    schemas.write("configuration.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="configuration"><xs:complexType/></xs:element>
</xs:schema>)");
    EXPECT_TRUE(valid(schemas.path(), "<configuration/>"));
    EXPECT_FALSE(valid(schemas.path(), completeFile));
}

TEST_F(CPFValidatorContent, UnusableSchemaOrFileThrows)
{
    // The schema file exists but is cut off. It must throw and not fall back to the built-in
    // schema, by which this document would be valid.
    TestSupport::TempDir broken("cfgfile-validator-schemas");
    broken.write("configuration.xsd", "<xs:schema");
    EXPECT_THROW(valid(broken.path(), "<configuration/>"), std::runtime_error);

    // Here the built-in schema loads, so the exceptions below come from reading the file: one path
    // is missing, the other is a directory.
    TestSupport::TempDir withoutSchema("cfgfile-validator-schemas");
    auto validator = CPFValidator::instance(withoutSchema.path());
    EXPECT_THROW(validator->isValid(files / "missing.xml"), std::runtime_error);
    EXPECT_THROW(validator->isValid(files.path()), std::runtime_error);
}

// The paths need not exist, as only their text counts. "bin/../setguard" leads into the directory
// and "setguard/../setguard2" out of it. The directory itself does not match, because its parent
// is the package directory. With an empty package name, "/usr/share/setguard/configuration.xml"
// would match if such names were not refused first.
TEST(CPFValidator, ClassifiesXmlFilesDirectlyInThePackagesSetguardDirectory)
{
    struct Case {
        std::string package;
        std::string path;
        bool expected;
    } cases[] = {
        {"org.example.app", "/usr/share/org.example.app/setguard/configuration.xml", true},
        {"org.example.app", "/usr/share/org.example.app/setguard/extra.xml", true},
        {"org.example.app", "/usr/share/org.example.app/./setguard//configuration.xml", true},
        {"org.example.app", "/usr/share/org.example.app/bin/../setguard/configuration.xml", true},
        {"org.example.app", "/usr/share/org.example.app/setguard/configuration.json", false},
        {"org.example.app", "/usr/share/org.example.app/setguard/sub/configuration.xml", false},
        {"org.example.app", "/usr/share/org.example.app/configuration.xml", false},
        {"org.example.app", "/usr/share/org.other.app/setguard/configuration.xml", false},
        {"org.example.app", "/usr/share/org.example.app/setguard/../setguard2/configuration.xml", false},
        {"org.example.app", "usr/share/org.example.app/setguard/configuration.xml", false},
        {"org.example.app", "/usr/share/org.example.app/setguard", false},
        {"", "/usr/share/setguard/configuration.xml", false},
        {"..", "/usr/setguard/configuration.xml", false},
        {"a/b", "/usr/share/a/b/setguard/configuration.xml", false},
    };
    // Left empty on purpose: classification does not read the schemas directory.
    TestSupport::TempDir schemas("cfgfile-validator-schemas");
    const auto validator = CPFValidator::instance(schemas.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.package + " " + c.path);
        EXPECT_EQ(validator->isConfigurationParameterFile(c.package, c.path), c.expected);
    }
}

TEST(CPFValidator, StandardSchemasDirectoryFollowsTheEnvironment)
{
    // Written out here instead of taken from the library, so a changed default fails the test.
    const std::filesystem::path fallback = "/usr/share/cfgfile-validator/schemas";
    {
        // The block ends the lifetime of this setting before the next one begins. All of it runs
        // in one process, so the test also needs the variable to be read anew on each call.
        TestSupport::ScopedEnv env("CFGFILE_VALIDATOR_SCHEMAS_DIR", "/tmp/schemas");
        EXPECT_EQ(CPFValidator::standardSchemasDirectory(), "/tmp/schemas");
        EXPECT_EQ(CPFValidator::instance(CPFValidator::standardSchemasDirectory())->schemasDirectory(), "/tmp/schemas");
    }
    {
        // Without the check for an empty value the result would be an empty path.
        TestSupport::ScopedEnv env("CFGFILE_VALIDATOR_SCHEMAS_DIR", "");
        EXPECT_EQ(CPFValidator::standardSchemasDirectory(), fallback);
    }
    TestSupport::ScopedEnv env("CFGFILE_VALIDATOR_SCHEMAS_DIR", std::nullopt);
    EXPECT_EQ(CPFValidator::standardSchemasDirectory(), fallback);
}

} // namespace
