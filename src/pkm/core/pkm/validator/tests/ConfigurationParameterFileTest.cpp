/*
 * Checks how the validator for managed-configuration parameter files treats accepted, rejected,
 * unclaimed and unreadable files. Each test gives the fixture pairs of a package path and a local
 * copy; the fixture runs the validator on them and returns the logged text for an exact
 * comparison. The verdict on a file comes from the platform library, which finds its schema
 * through an environment variable set for the duration of the test.
 */
#include "validator/ConfigurationParameterFile.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "validator/tests/RunValidator.h"
#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using Validator::Config;
using Validator::Profile;
using ValidatorTest::Entry;

namespace {

const std::string kValid = R"(<configuration>
  <bool key="sync" title="Sync" description="Synchronise" configurableBy="Admin"/>
</configuration>
)";
// A setting without the one who may change it.
const std::string kRejected = R"(<configuration><bool key="sync" title="Sync" description="d"/></configuration>)";

std::string rejected(const std::string &packagePath)
{
    return "(ERROR)\t\t[" + packagePath + "] Configuration parameter file for managed configuration is invalid\n";
}

// The platform library reads its schema from the directory named by the environment; an empty
// directory makes it use its built-in standard schema.
class ConfigurationParameterFileValidation : public testing::Test {
protected:
    // The entries serve twice: their package paths form the package's file list, and the entries
    // themselves are then given to the validator.
    std::string validate(const std::vector<Entry> &entries)
    {
        std::vector<std::string> paths;
        for (const Entry &entry : entries)
            paths.push_back(entry.packagePath);
        return ValidatorTest::loggedMessages(ValidatorTest::runValidator<Validator::ConfigurationParameterFile>(
            ValidatorTest::packageWithFiles("org.example.app", paths), Config(Profile(0)), entries));
    }

    TestSupport::ValidationRoot m_root;
    // Must be declared before m_schemasDirectory, whose initializer reads this directory's path;
    // members are initialized in declaration order.
    TestSupport::TempDir m_schemas;
    TestSupport::ScopedEnv m_schemasDirectory{"CFGFILE_VALIDATOR_SCHEMAS_DIR", m_schemas.path().string()};
    TestSupport::TempDir m_extracted;
};

// The first file passes and leaves no trace, the second lacks configurableBy, and the third never
// closes its root element. Messages are expected in entry order.
TEST_F(ConfigurationParameterFileValidation, ReportsEachRejectedFileByItsPackagePath)
{
    const std::string dir = "/usr/share/org.example.app/setguard/";
    EXPECT_EQ(validate({{dir + "general.xml", m_extracted.write("a.xml", kValid)},
                        {dir + "sync.xml", m_extracted.write("b.xml", kRejected)},
                        {dir + "broken.xml", m_extracted.write("c.xml", "<configuration>")}}),
              rejected(dir + "sync.xml") + rejected(dir + "broken.xml"));
}

TEST_F(ConfigurationParameterFileValidation, LeavesFilesTheLibraryDoesNotClaim)
{
    // Were any of these claimed, reading the missing copy would throw.
    const auto missing = m_extracted / "missing";
    EXPECT_EQ(validate({{"/usr/share/org.example.app/setguard/general.json", missing},
                        {"/usr/share/org.example.app/setguard/sub/general.xml", missing},
                        {"/usr/share/org.example.other/setguard/general.xml", missing},
                        {"/usr/share/org.example.app/general.xml", missing}}),
              "");
}

TEST_F(ConfigurationParameterFileValidation, SchemaOfTheLibraryDecides)
{
    // This schema allows nothing inside the root element, so kValid, accepted under the built-in
    // schema, is now rejected while a bare root passes.
    m_schemas.write("configuration.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="configuration"><xs:complexType><xs:sequence/></xs:complexType></xs:element>
</xs:schema>
)");
    const std::string path = "/usr/share/org.example.app/setguard/general.xml";
    EXPECT_EQ(validate({{path, m_extracted.write("a.xml", kValid)}}), rejected(path));
    EXPECT_EQ(validate({{path, m_extracted.write("b.xml", "<configuration/>")}}), "");
}

// A copy that can't be read is no finding about the package: the exception must reach the caller
// instead of becoming the rejection message.
TEST_F(ConfigurationParameterFileValidation, LibraryFailureEndsTheRunWithoutAMessage)
{
    EXPECT_THROW(validate({{"/usr/share/org.example.app/setguard/general.xml", m_extracted / "missing.xml"}}),
                 std::runtime_error);
}

} // namespace
