/*
 * Pins the texts that enum constants convert to and from, together with the numeric order of the
 * constants and the exceptions thrown for unknown input. Constants are made by casting plain
 * numbers, so inserting or reordering one in an enum fails here even if its name still converts
 * both ways.
 */
#include "types/Enums.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace Setguard::Types;

// The position in each list of names is the constant's number, so "Integer" must be 0 and
// "Structure" 8.
TEST(EnumNames, EveryConstantReadsBackFromItsName)
{
    const std::vector<std::string> valueTypes{"Integer",   "String", "Bool",        "IntegerArray", "StringArray",
                                              "BoolArray", "Select", "MultiSelect", "Structure"};
    for (int number = 0; number < 9; ++number) {
        const auto type = static_cast<ValueType::Type>(number);
        EXPECT_EQ(toString(type), valueTypes[number]);
        EXPECT_EQ(valueTypeFromString(toString(type)), type);
    }
    const std::vector<std::string> configurationTypes{"Admin", "User", "Both", "NonConfigurable"};
    const std::vector<std::string> reasons{"Unset", "DefaultValue", "SetByAdmin", "SetByUser"};
    // One loop serves both enums because each has four constants, numbered 0 to 3.
    for (int number = 0; number < 4; ++number) {
        const auto type = static_cast<ConfigurationType>(number);
        EXPECT_EQ(toString(type), configurationTypes[number]);
        EXPECT_EQ(configurationTypeFromString(toString(type)), type);
        const auto reason = static_cast<Reason::Value>(number);
        EXPECT_EQ(toString(reason), reasons[number]);
        EXPECT_EQ(reasonFromString(toString(reason)), reason);
    }
}

// Unlike the other enums, an unknown initiator does not throw: 2 is named "None", and -1 gives the
// reason Unset.
TEST(EnumNames, InitiatorsOutsideUserAndAdminAreNone)
{
    EXPECT_EQ(toString(Initiator::User), "User");
    EXPECT_EQ(toString(Initiator::Admin), "Admin");
    EXPECT_EQ(toString(static_cast<Initiator>(2)), "None");
    EXPECT_EQ(reasonFor(Initiator::User), Reason::SetByUser);
    EXPECT_EQ(reasonFor(Initiator::Admin), Reason::SetByAdmin);
    EXPECT_EQ(reasonFor(static_cast<Initiator>(-1)), Reason::Unset);
}

// Names must match exactly: neither a different case nor the trailing space of "Admin " is
// accepted. Numbers are tried just outside the range, 9 and -1 for ValueType and 4 for the two
// enums with four constants. An unknown ConfigurationType number is the one case that raises a
// runtime_error; the rest raise invalid_argument.
TEST(EnumNames, ConversionsFailWithTheirOwnTextsAndTypes)
{
    enum Kind { InvalidArgument, RuntimeError };
    const struct {
        std::function<void()> convert;
        Kind kind;
        const char *message;
    } cases[] = {
        // Schema element names are never stored type names.
        {[] { valueTypeFromString("integer"); }, InvalidArgument,
         "String 'integer' cannot be converted to enum 'ValueType'"},
        {[] { valueTypeFromString(""); }, InvalidArgument, "String '' cannot be converted to enum 'ValueType'"},
        {[] { configurationTypeFromString("admin"); }, InvalidArgument,
         "String 'admin' cannot be converted to enum 'ConfigurationType'"},
        {[] { configurationTypeFromString("Admin "); }, InvalidArgument,
         "String 'Admin ' cannot be converted to enum 'ConfigurationType'"},
        {[] { configurationTypeFromString(""); }, InvalidArgument,
         "String '' cannot be converted to enum 'ConfigurationType'"},
        {[] { reasonFromString(""); }, InvalidArgument, "String '' cannot be converted to enum 'Reason'"},
        {[] { toString(static_cast<ValueType::Type>(9)); }, InvalidArgument,
         "Enum 'ValueType' does not contain value: 9"},
        {[] { toString(static_cast<ValueType::Type>(-1)); }, InvalidArgument,
         "Enum 'ValueType' does not contain value: -1"},
        {[] { toString(static_cast<Reason::Value>(4)); }, InvalidArgument, "Enum 'Reason' does not contain value: 4"},
        {[] { toString(static_cast<ConfigurationType>(4)); }, RuntimeError, "Invalid value of 'ConfigurationType' 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The two exception types are unrelated by inheritance, so the order of the handlers does
        // not matter and each proves the kind. An exception of another type leaves the loop and
        // fails the test.
        try {
            c.convert();
            ADD_FAILURE() << "no failure";
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(c.kind, InvalidArgument);
            EXPECT_STREQ(error.what(), c.message);
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(c.kind, RuntimeError);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}
