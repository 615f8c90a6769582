/*
 * Runs a Validator over sets of values against one small schema and checks two results: the errors
 * it recorded and the values themselves, which validateConfig takes by reference and may change.
 * The fixture writes the schema to a temporary directory and loads it from there, so each test has
 * its own schema and validator. A table covers the outcomes that are recorded as errors, while the
 * remaining tests cover calls that end in an exception and what such a call leaves for the next
 * one.
 */
#include "types/Validator.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Setguard::Types;
using Mini::Config;
using Mini::ConfigValue;
using Setguard::Core::Error;
using Setguard::Core::ErrorCode;

namespace {

// The settings differ in who may change them, so that a case picks its rule by its key: "limit"
// refuses the user, "count" refuses the administrator, and "motd" names neither. "none" is a
// select without options, for which no choice can be valid, and "net" has a member, whose errors
// carry the path "net.port".
const char *const schemaFile = R"(<configuration>
  <integer key="limit" title="T" description="D" configurableBy="Admin"/>
  <integer key="count" title="T" description="D" configurableBy="User"/>
  <string key="motd" title="T" description="D" configurableBy="NonConfigurable"/>
  <select key="mode" title="T" description="D" configurableBy="Both">
    <option value="a" description="A"/><option value="b" description="B"/>
  </select>
  <select key="none" title="T" description="D" configurableBy="Both"/>
  <multiSelect key="modes" title="T" description="D" configurableBy="Both">
    <option value="a" description="A"/><option value="b" description="B"/>
  </multiSelect>
  <structure key="net" title="T" description="D">
    <integer key="port" title="T" description="D" configurableBy="Both"/>
  </structure>
</configuration>)";

ConfigValue integer(int number)
{
    return ConfigValue(ValueType::Integer, number, Reason::SetByUser);
}

// Type and content are given separately. The default is how a choice comes in, as a plain String;
// Select is passed to describe the same choice after validation.
ConfigValue text(const std::string &value, ValueType::Type type = ValueType::String)
{
    return ConfigValue(type, value, Reason::SetByUser);
}

// As with text(), StringArray is the form in which several choices come in and MultiSelect the
// form they have afterwards.
ConfigValue texts(std::vector<std::string> values, ValueType::Type type = ValueType::StringArray)
{
    return ConfigValue(type, std::move(values), Reason::SetByUser);
}

ConfigValue structure(Config members)
{
    return ConfigValue(ValueType::Structure, std::move(members), Reason::SetByUser);
}

class ValidatorTest : public ::testing::Test {
protected:
    ValidatorTest()
        : m_schema(m_dir.write("configuration.xml", schemaFile))
    {
    }

    // Must stay declared before m_schema: members are initialised in declaration order, and the
    // initialiser of m_schema already writes into this directory.
    TestSupport::TempDir m_dir{"setguard-validator"};
    Managed::Config m_schema;
    Validator m_validator;
};

} // namespace

// An unknown key is an error for the user and stays in the values, but for the administrator it is
// removed without an error, also inside a structure. A choice is retyped even when it is invalid:
// "c" for "mode" is recorded as an error and still becomes a Select. For {"x", "y", "x"} the
// message lists all three as given, while the value left behind holds only "x" and "y".
TEST_F(ValidatorTest, EveryProblemIsRecordedInKeyOrderAndChoicesAreNormalised)
{
    const struct {
        const char *name;
        Initiator initiator;
        Config values;
        // Compared as a sequence, so the order counts. The last but one case gives "zzz", "mode",
        // "limit" and expects the errors of "limit" first, then "mode", then "zzz"; for one key,
        // the initiator's error precedes the type's.
        std::vector<Error> errors;
        // Stated for failing cases too, since an error does not mean that the values are left as
        // they were.
        Config after;
    } cases[] = {
        {"user's unknown key",
         Initiator::User,
         {{"foo", integer(1)}},
         {Error(ErrorCode::NotExistingKey, "key 'foo' does not exist")},
         {{"foo", integer(1)}}},
        {"administrator's unknown key",
         Initiator::Admin,
         {{"foo", integer(1)}, {"motd", text("m")}},
         {},
         {{"motd", text("m")}}},
        {"user changes an administrator's setting",
         Initiator::User,
         {{"limit", integer(1)}},
         {Error(ErrorCode::Forbidden, "limit: expected initiator 'Admin' actual initiator 'User'")},
         {{"limit", integer(1)}}},
        {"both checks run",
         Initiator::User,
         {{"limit", text("1")}},
         {Error(ErrorCode::Forbidden, "limit: expected initiator 'Admin' actual initiator 'User'"),
          Error(ErrorCode::InvalidType, "limit: expected type 'Integer', actual type 'String'")},
         {{"limit", text("1")}}},
        {"administrator changes a user's setting",
         Initiator::Admin,
         {{"count", integer(1)}},
         {Error(ErrorCode::Forbidden, "count: expected initiator 'User' actual initiator 'Admin'")},
         {{"count", integer(1)}}},
        {"anyone passes a non-configurable setting", Initiator::User, {{"motd", text("m")}}, {}, {{"motd", text("m")}}},
        {"a choice outside the options",
         Initiator::User,
         {{"mode", text("c")}},
         {Error(ErrorCode::InvalidValue, "mode: invalid values 'c', must be one of 'a, b'")},
         {{"mode", text("c", ValueType::Select)}}},
        {"a choice already typed",
         Initiator::User,
         {{"mode", text("a", ValueType::Select)}},
         {Error(ErrorCode::InvalidType, "mode: expected type 'String', actual type 'Select'")},
         {{"mode", text("a", ValueType::Select)}}},
        {"choices are sorted and made distinct",
         Initiator::Admin,
         {{"modes", texts({"b", "a", "b"})}},
         {},
         {{"modes", texts({"a", "b"}, ValueType::MultiSelect)}}},
        {"every invalid choice is listed",
         Initiator::User,
         {{"modes", texts({"x", "y", "x"})}},
         {Error(ErrorCode::InvalidValue, "modes: invalid values 'x, y, x', must be one of 'a, b'")},
         {{"modes", texts({"x", "y"}, ValueType::MultiSelect)}}},
        {"a select without options",
         Initiator::User,
         {{"none", text("a")}},
         {Error(ErrorCode::InvalidValue, "none: invalid values 'a', must be one of ''")},
         {{"none", text("a", ValueType::Select)}}},
        {"a structure's member",
         Initiator::User,
         {{"net", structure({{"port", text("80")}, {"host", text("h")}})}},
         {Error(ErrorCode::NotExistingKey, "key 'net.host' does not exist"),
          Error(ErrorCode::InvalidType, "net.port: expected type 'Integer', actual type 'String'")},
         {{"net", structure({{"port", text("80")}, {"host", text("h")}})}}},
        {"administrator's unknown member",
         Initiator::Admin,
         {{"net", structure({{"port", integer(80)}, {"host", text("h")}})}},
         {},
         {{"net", structure({{"port", integer(80)}})}}},
        {"a structure of another type",
         Initiator::User,
         {{"net", integer(1)}},
         {Error(ErrorCode::InvalidType, "net: expected type 'Structure', actual type 'Integer'")},
         {{"net", integer(1)}}},
        {"key order across keys",
         Initiator::User,
         {{"zzz", integer(1)}, {"mode", text("c")}, {"limit", text("1")}},
         {Error(ErrorCode::Forbidden, "limit: expected initiator 'Admin' actual initiator 'User'"),
          Error(ErrorCode::InvalidType, "limit: expected type 'Integer', actual type 'String'"),
          Error(ErrorCode::InvalidValue, "mode: invalid values 'c', must be one of 'a, b'"),
          Error(ErrorCode::NotExistingKey, "key 'zzz' does not exist")},
         {{"zzz", integer(1)}, {"mode", text("c", ValueType::Select)}, {"limit", text("1")}}},
        {"no values", Initiator::User, {}, {}, {}},
    };
    for (const auto &c : cases) {
        // The expectations below do not end the loop, so a failure needs the name of its case to
        // be found in the table.
        SCOPED_TRACE(c.name);
        // Validation changes its argument, and the table is const, so each case works on a copy.
        auto values = c.values;
        // One validator serves all cases; the errors of the case before must not count for this
        // one.
        m_validator.clearErrors();
        m_validator.validateConfig(m_schema, values, c.initiator);
        EXPECT_EQ(m_validator.errors(), c.errors);
        EXPECT_EQ(values, c.after);
    }
}

// The initiator matters on both paths, so both are tried: "motd" is in the schema and "foo" is
// not.
TEST_F(ValidatorTest, OnlyUserAndAdministratorMayAsk)
{
    const auto none = static_cast<Initiator>(2);
    for (const auto &key : {"motd", "foo"}) {
        Config values{{key, text("m")}};
        try {
            m_validator.validateConfig(m_schema, values, none);
            // Reached only when the call above returned without throwing.
            ADD_FAILURE() << key;
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "Unexpected 'Initiator' value");
        }
    }
}

// The exception comes while the validator is at "net" or below it. If that part of the path
// survived, the second run would name 'net.foo' instead of 'foo'.
TEST_F(ValidatorTest, ARunEndedByAnExceptionLeavesNoKeyBehindForTheNext)
{
    Config broken{{"net", structure({{"port", integer(1)}})}};
    EXPECT_THROW(m_validator.validateConfig(m_schema, broken, static_cast<Initiator>(2)), std::runtime_error);

    Config values{{"foo", integer(1)}};
    m_validator.validateConfig(m_schema, values, Initiator::User);
    // The errors are not cleared between the two runs, so this also shows that the broken run
    // recorded none.
    EXPECT_EQ(m_validator.errors(), std::vector<Error>{Error(ErrorCode::NotExistingKey, "key 'foo' does not exist")});
}

// The value claims to be a String, the type expected for "mode", but holds the number 1. The
// claimed type passes the check, and reading the content as a string then throws instead of
// recording an error.
TEST_F(ValidatorTest, AValueWhoseContentBelieTheTypeIsMisuse)
{
    Config values{{"mode", ConfigValue(ValueType::String, 1, Reason::SetByUser)}};
    EXPECT_THROW(m_validator.validateConfig(m_schema, values, Initiator::User), std::bad_variant_access);
}
