/*
 * Checks how ConfigOperation subtracts an administrator's configuration from a user's, merges
 * changes into a configuration, merges stored values into a schema, and reduces a schema to the
 * values in force. Small helpers build plain and Managed values, so that a test reads as input
 * followed by expected result. The tests share no state. merge alters its first argument in place,
 * so its target is inspected after the call, whereas adminDiff and reduce take const input and
 * return their result. Reasons count as much as values: they steer adminDiff, and the expected
 * results spell them out.
 */
#include "core/ConfigOperation.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Setguard::Types;
using Mini::Config;
using Mini::ConfigValue;
using Setguard::Core::ConfigOperation;

namespace {

ConfigValue integer(int number, Reason::Value reason)
{
    return ConfigValue(ValueType::Integer, number, reason);
}

// Members are taken by value and moved on, so a caller can pass a braced list. The reason defaults
// to Unset, which is what the structures in these tests carry unless they state another.
ConfigValue structure(Config members, Reason::Value reason = Reason::Unset)
{
    return ConfigValue(ValueType::Structure, std::move(members), reason);
}

// Title, description and ConfigurationType::Both are the same for every setting, as no check here
// depends on them. The value may be a ConfigValueBase, a SelectBase or a nested Managed::Config,
// because it goes in as the variant type itself.
Managed::ConfigValue setting(Managed::ConfigValue::Value value, Reason::Value reason = Reason::Unset)
{
    return Managed::ConfigValue("title", "description", ConfigurationType::Both, reason, std::move(value));
}

// T has to be named by the caller, as in base<int>(std::nullopt, 80): neither a bare 80 nor
// nullopt lets the compiler deduce it through std::optional<T>.
template <typename T>
Managed::ConfigValueBase<T> base(std::optional<T> value, std::optional<T> defaultValue)
{
    Managed::ConfigValueBase<T> held;
    held.value = std::move(value);
    held.defaultValue = std::move(defaultValue);
    return held;
}

Managed::Config schemaOf(std::vector<std::pair<std::string, Managed::ConfigValue>> settings)
{
    Managed::Config schema;
    // The binding is a non-const reference so that each setting can be moved out of the by-value
    // vector rather than copied.
    for (auto &[key, value] : settings)
        schema.insert(key, std::move(value));
    return schema;
}

} // namespace

TEST(AdminDiff, TheReasonsOfBothSidesDecideAnEntry)
{
    // Stays keeps the user's entry, and LeftOut drops it from the result. The other two are
    // failures told apart by exception type and text: InvalidReason is a std::runtime_error,
    // UserReasonRefused a std::invalid_argument.
    enum Outcome { Stays, LeftOut, InvalidReason, UserReasonRefused };
    const struct {
        Reason::Value admin;
        Reason::Value user;
        Outcome outcome;
    } cases[] = {
        {Reason::SetByAdmin, Reason::SetByAdmin, Stays},
        {Reason::SetByAdmin, Reason::SetByUser, LeftOut},
        {Reason::SetByAdmin, Reason::Unset, InvalidReason},
        {Reason::SetByAdmin, Reason::DefaultValue, InvalidReason},
        {Reason::SetByUser, Reason::SetByAdmin, UserReasonRefused},
        {Reason::SetByUser, Reason::SetByUser, UserReasonRefused},
        {Reason::Unset, Reason::SetByAdmin, InvalidReason},
        {Reason::DefaultValue, Reason::SetByUser, InvalidReason},
    };
    for (const auto &c : cases) {
        // Names the pair of reasons in a failure message, since all rows run through the same
        // assertions.
        SCOPED_TRACE(toString(c.admin) + " over " + toString(c.user));
        // "other" has no counterpart on the administrator's side. It shows that LeftOut removes
        // just the matching entry: {n, other} minus {n} leaves {other}.
        const Config user{{"n", integer(1, c.user)}, {"other", integer(7, Reason::SetByUser)}};
        // The values are not compared: only the reasons count.
        const Config admin{{"n", integer(1, c.admin)}};
        switch (c.outcome) {
        case Stays:
            EXPECT_EQ(ConfigOperation::adminDiff(user, admin), user);
            break;
        case LeftOut:
            // The extra parentheses keep the preprocessor from splitting the braced list at its
            // commas into several macro arguments.
            EXPECT_EQ(ConfigOperation::adminDiff(user, admin), (Config{{"other", integer(7, Reason::SetByUser)}}));
            break;
        case InvalidReason:
            try {
                ConfigOperation::adminDiff(user, admin);
                // Without this line a call that returns normally would leave the try block and
                // pass unnoticed. An exception of another type is not caught here and fails the
                // test by escaping from it.
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "Invalid value of enum 'Reason'");
            }
            break;
        case UserReasonRefused:
            try {
                ConfigOperation::adminDiff(user, admin);
                ADD_FAILURE() << "no failure";
            } catch (const std::invalid_argument &error) {
                EXPECT_STREQ(error.what(), "Should not subtract 'Reason::SetByUser'");
            }
            break;
        }
    }
}

TEST(AdminDiff, EmptySidesAndEntriesOnlyTheAdministratorHas)
{
    const Config user{{"a", integer(1, Reason::SetByUser)}};
    EXPECT_EQ(ConfigOperation::adminDiff(user, {}), user);
    // The entry on the administrator's side is SetByUser, which is refused when the names match.
    // Here the user's side is empty, so nothing matches and the result is empty without an
    // exception.
    EXPECT_EQ(ConfigOperation::adminDiff({}, user), Config{});
    // The result is built from the user's entries: "b" exists only for the administrator and is
    // not added.
    EXPECT_EQ(ConfigOperation::adminDiff(user, {{"b", integer(2, Reason::SetByAdmin)}}), user);
}

// Subtraction goes into structures and applies the same rule of reasons to each member. A
// structure that loses its last member disappears with it.
TEST(AdminDiff, AStructureKeepsOnlyTheMembersThatSurvive)
{
    const Config user{
        {"net", structure({{"host", integer(1, Reason::SetByUser)}, {"port", integer(2, Reason::SetByAdmin)}},
                          Reason::SetByUser)}};

    // The structure itself has reason Unset here. For a plain value that reason is an error, but
    // for a structure it is accepted and the members decide. Host (user over admin) goes, port
    // (admin on both sides) stays with the user's value 2, not 4, and "net" keeps the user's own
    // reason.
    const Config bothChanged{
        {"net", structure({{"host", integer(3, Reason::SetByAdmin)}, {"port", integer(4, Reason::SetByAdmin)}})}};
    EXPECT_EQ(ConfigOperation::adminDiff(user, bothChanged),
              (Config{{"net", structure({{"port", integer(2, Reason::SetByAdmin)}}, Reason::SetByUser)}}));

    const Config hostChanged{{"net", structure({{"host", integer(3, Reason::SetByAdmin)}})}};
    const Config userWithoutAdminValue{{"net", structure({{"host", integer(1, Reason::SetByUser)}})}};
    // Host was the sole member and is left out, so the expected result is an empty Config, not a
    // "net" without members.
    EXPECT_EQ(ConfigOperation::adminDiff(userWithoutAdminValue, hostChanged), Config{});

    // One side holds an integer and the other a structure under the same name, so reading the
    // variant as the wrong alternative throws.
    EXPECT_THROW(ConfigOperation::adminDiff({{"net", integer(1, Reason::SetByUser)}}, hostChanged),
                 std::bad_variant_access);
}

TEST(MergeChanges, ChangesWinAndNewNamesAreInserted)
{
    Config target{{"mode", ConfigValue(ValueType::Select, std::string("a"), Reason::SetByAdmin)},
                  {"keep", integer(1, Reason::SetByAdmin)},
                  {"net", structure({{"port", integer(80, Reason::SetByAdmin)}})}};
    // "mode" arrives as String although the target declares Select. The merged entry takes value
    // "b" and the new reason but keeps the target's type, while "extra", which has no target
    // entry, brings its own type along.
    const Config changes{
        {"mode", ConfigValue(ValueType::String, std::string("b"), Reason::SetByUser)},
        {"extra", ConfigValue(ValueType::BoolArray, std::vector<bool>{true}, Reason::SetByUser)},
        {"net", structure({{"host", ConfigValue(ValueType::String, std::string("h"), Reason::SetByUser)},
                           {"port", integer(8080, Reason::SetByUser)}},
                          Reason::SetByUser)}};

    ConfigOperation::merge(target, changes);

    const Config expected{
        {"mode", ConfigValue(ValueType::Select, std::string("b"), Reason::SetByUser)},
        {"keep", integer(1, Reason::SetByAdmin)},
        {"extra", ConfigValue(ValueType::BoolArray, std::vector<bool>{true}, Reason::SetByUser)},
        {"net", structure({{"host", ConfigValue(ValueType::String, std::string("h"), Reason::SetByUser)},
                           {"port", integer(8080, Reason::SetByUser)}},
                          Reason::SetByUser)}};
    EXPECT_EQ(target, expected);
}

// The kind of value held must agree on both sides. No conversion is tried, so the text "1" does
// not become the integer 1.
TEST(MergeChanges, AChangeOfAnotherKindFails)
{
    Config target{{"net", structure({})}};
    EXPECT_THROW(ConfigOperation::merge(target, {{"net", integer(1, Reason::SetByUser)}}), std::bad_variant_access);
    Config number{{"n", integer(1, Reason::SetByUser)}};
    EXPECT_THROW(
        ConfigOperation::merge(number, {{"n", ConfigValue(ValueType::String, std::string("1"), Reason::SetByUser)}}),
        std::bad_variant_access);
}

TEST(MergeStoredValues, StoredValuesReplaceTheSchemasOwnAndUnknownNamesChangeNothing)
{
    // Not const, because merge writes into it. "limit" starts with value and default both 5, so
    // the checks below can tell which of the two was replaced.
    auto schema = schemaOf({
        {"limit", setting(base<int>(5, 5), Reason::DefaultValue)},
        {"untouched", setting(base<int>(std::nullopt, std::nullopt))},
        {"mode", setting(Managed::SelectBase<std::vector<std::string>>{})},
        {"net", setting(schemaOf({{"port", setting(base<int>(std::nullopt, 80), Reason::DefaultValue)}}))},
    });

    ConfigOperation::merge(
        schema, {{"limit", integer(9, Reason::SetByAdmin)},
                 {"mode", ConfigValue(ValueType::MultiSelect, std::vector<std::string>{"a"}, Reason::SetByUser)},
                 {"net", structure({{"port", integer(8080, Reason::SetByUser)}}, Reason::SetByAdmin)},
                 {"unknown", integer(1, Reason::SetByAdmin)}});

    EXPECT_EQ(std::get<Managed::ConfigValueBase<int>>(schema.at("limit").value()).value, 9);
    // The stored 9 replaces the value alone; the default of 5 is still there to fall back on.
    EXPECT_EQ(std::get<Managed::ConfigValueBase<int>>(schema.at("limit").value()).defaultValue, 5);
    EXPECT_EQ(schema.at("limit").reason(), Reason::SetByAdmin);
    EXPECT_EQ(std::get<Managed::ConfigValueBase<int>>(schema.at("untouched").value()).value, std::nullopt);
    EXPECT_EQ(schema.at("untouched").reason(), Reason::Unset);
    EXPECT_EQ(std::get<Managed::SelectBase<std::vector<std::string>>>(schema.at("mode").value()).value,
              std::vector<std::string>{"a"});
    const auto &net = std::get<Managed::Config>(schema.at("net").value());
    EXPECT_EQ(std::get<Managed::ConfigValueBase<int>>(net.at("port").value()).value, 8080);
    EXPECT_EQ(net.at("port").reason(), Reason::SetByUser);
    // The stored "net" says SetByAdmin, yet the schema's structure keeps Unset: for a structure
    // only the members' values and reasons are taken over. This differs from merging changes into
    // a plain Config, where "net" takes the new reason.
    EXPECT_EQ(schema.at("net").reason(), Reason::Unset);
    // The schema decides which names exist, so a stored value without a setting is passed over
    // without an error.
    EXPECT_FALSE(schema.contains("unknown"));

    // "limit" holds an int, so a stored text "9" is rejected rather than parsed.
    EXPECT_THROW(ConfigOperation::merge(
                     schema, {{"limit", ConfigValue(ValueType::String, std::string("9"), Reason::SetByAdmin)}}),
                 std::bad_variant_access);
}

// A set value wins over the default and keeps its reason: 9 is chosen over 5 as SetByUser. A
// default that steps in is marked DefaultValue, even where the schema's reason was Unset.
TEST(Reduce, TheValueInForceIsTheSetOneElseTheDefault)
{
    const auto schema = schemaOf({
        {"set", setting(base<int>(9, 5), Reason::SetByUser)},
        {"default", setting(base<std::string>(std::nullopt, "d"))},
        {"nothing", setting(base<std::vector<int>>(std::nullopt, std::nullopt))},
        {"empty", setting(schemaOf({{"inner", setting(base<bool>(std::nullopt, std::nullopt))}}))},
        {"net", setting(schemaOf({{"port", setting(base<int>(std::nullopt, 80))}}), Reason::SetByAdmin)},
    });

    // "nothing" has neither value nor default and is missing here. "empty" stays as a structure
    // without members, since only its inner setting drops out. "net" comes out as Unset although
    // its schema entry says SetByAdmin.
    const Config expected{{"set", integer(9, Reason::SetByUser)},
                          {"default", ConfigValue(ValueType::String, std::string("d"), Reason::DefaultValue)},
                          {"empty", structure({})},
                          {"net", structure({{"port", integer(80, Reason::DefaultValue)}})}};
    EXPECT_EQ(ConfigOperation::reduce(schema), expected);
    // Reducing a single setting reports the lack of a value as nullopt, which matches the entry's
    // absence from the whole result above.
    EXPECT_EQ(ConfigOperation::reduce(schema.at("nothing")), std::nullopt);
}
