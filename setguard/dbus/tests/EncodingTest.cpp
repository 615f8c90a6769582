/*
 * Pins the translation between bus dictionaries and the program's typed configurations: decoding
 * what a caller sends, encoding stored values, describing a schema, and turning an error into a
 * bus reply. The tests build their inputs in memory and call the functions directly, so no bus is
 * needed. Signatures and numbers are written out as literals because clients depend on them.
 * Errors are compared as whole objects, detail text included.
 */
#include "dbus/Encoding.h"
#include "core/Error.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

using namespace Setguard;
using namespace Setguard::DBus;
using Types::ConfigurationType;
using Types::Managed::ConfigValueBase;
using Types::Managed::Option;
using Types::Managed::SelectBase;
using MiniValue = Types::Mini::ConfigValue;
namespace ValueType = Types::ValueType;
namespace Reason = Types::Reason;

namespace {

// Returns the keys in iteration order, so a comparison with a literal list fails on a missing key,
// an extra key or a changed order.
std::vector<std::string> keysOf(const Dictionary &dictionary)
{
    std::vector<std::string> keys;
    for (const auto &entry : dictionary)
        keys.push_back(entry.first);
    return keys;
}

// Unpacks the description of one key. An absent key or a value that is no dictionary throws and so
// fails the test, instead of giving an empty result to compare.
Dictionary described(const Dictionary &config, const std::string &key)
{
    return config.at(key).get<Dictionary>();
}

// Builds a schema entry whose title, text and configurability are the same in every test, so only
// the value and the reason vary. The assertions on "Title", "Text" and the number 2 below rely on
// these constants.
Types::Managed::ConfigValue entry(Types::Managed::ConfigValue::Value value, Reason::Value reason = Reason::DefaultValue)
{
    return {"Title", "Text", ConfigurationType::Both, reason, std::move(value)};
}

} // namespace

TEST(Decoding, EachAcceptedSignatureGivesItsTypeAndEveryValueTheCallersReason)
{
    // Seven signatures are accepted, the last being a nested dictionary. Its "inner" and "empty"
    // keys check that the caller's reason is handed down to each level.
    const Dictionary incoming{
        {"a", sdbus::Variant(int32_t{-7})},
        {"b", sdbus::Variant(true)},
        {"c", sdbus::Variant(std::string("text"))},
        {"d", sdbus::Variant(std::vector<int32_t>{3, 1, 2})},
        {"e", sdbus::Variant(std::vector<bool>{true, false})},
        {"f", sdbus::Variant(std::vector<std::string>{"y", "x"})},
        {"g",
         sdbus::Variant(Dictionary{{"inner", sdbus::Variant(int32_t{1})}, {"empty", sdbus::Variant(Dictionary{})}})},
    };

    const auto config = decodeConfig(incoming, Reason::SetByUser);

    // The empty structure inside "g" survives decoding, whereas encodeConfig leaves empty
    // structures out. The order of the array elements is kept as sent: 3, 1, 2.
    const Types::Mini::Config expected{
        {"a", MiniValue(ValueType::Integer, -7, Reason::SetByUser)},
        {"b", MiniValue(ValueType::Bool, true, Reason::SetByUser)},
        {"c", MiniValue(ValueType::String, std::string("text"), Reason::SetByUser)},
        {"d", MiniValue(ValueType::IntegerArray, std::vector<int>{3, 1, 2}, Reason::SetByUser)},
        {"e", MiniValue(ValueType::BoolArray, std::vector<bool>{true, false}, Reason::SetByUser)},
        {"f", MiniValue(ValueType::StringArray, std::vector<std::string>{"y", "x"}, Reason::SetByUser)},
        {"g", MiniValue(ValueType::Structure,
                        Types::Mini::Config{
                            {"inner", MiniValue(ValueType::Integer, 1, Reason::SetByUser)},
                            {"empty", MiniValue(ValueType::Structure, Types::Mini::Config{}, Reason::SetByUser)}},
                        Reason::SetByUser)},
    };
    EXPECT_EQ(config, expected);
    // An empty dictionary is valid input and gives an empty configuration, not an error.
    EXPECT_TRUE(decodeConfig({}, Reason::SetByAdmin).empty());
}

TEST(Decoding, AnyOtherSignatureFailsTheWholeCallWithUnsupportedType)
{
    // The signature decides, not the contents: the unsigned 1 would fit an int but is refused as
    // "u", and the empty arrays and maps are refused by their element types. The "a(ss)" case is
    // the form in which describeConfig sends options, so a described option list cannot be sent
    // back as a value.
    const std::vector<std::pair<sdbus::Variant, std::string>> cases{
        {sdbus::Variant(uint32_t{1}), "u"},
        {sdbus::Variant(int16_t{1}), "n"},
        {sdbus::Variant(int64_t{1}), "x"},
        {sdbus::Variant(uint8_t{1}), "y"},
        {sdbus::Variant(1.5), "d"},
        {sdbus::Variant(sdbus::Struct<int32_t, int32_t>{1, 2}), "(ii)"},
        {sdbus::Variant(std::vector<sdbus::Struct<std::string, std::string>>{}), "a(ss)"},
        {sdbus::Variant(std::vector<std::vector<int32_t>>{{1}}), "aai"},
        {sdbus::Variant(std::map<std::string, int32_t>{}), "a{si}"},
    };
    for (const auto &[variant, signature] : cases) {
        // A good key before the bad one: nothing partial comes back.
        const Dictionary incoming{{"a", sdbus::Variant(int32_t{1})}, {"b", variant}};
        try {
            decodeConfig(incoming, Reason::SetByAdmin);
            // A non-fatal failure, so the remaining signatures are still tried.
            ADD_FAILURE() << signature << " was accepted";
        } catch (const Core::Error &error) {
            EXPECT_EQ(error, Core::Error(Core::ErrorCode::UnsupportedType,
                                         "Argument type " + signature + " is not supported"));
        }
    }
}

TEST(Encoding, PlainValuesTravelWithTheirSignaturesAndEmptyStructuresAreLeftOut)
{
    // A choice has no signature of its own: Select goes out as "s" and MultiSelect as "as", the
    // same as plain strings. Decoding therefore cannot restore the choice type, which is why the
    // round trip below compares the encoded form and not the typed values.
    const Types::Mini::Config config{
        {"select", MiniValue(ValueType::Select, std::string("b"), Reason::SetByAdmin)},
        {"multi", MiniValue(ValueType::MultiSelect, std::vector<std::string>{"b", "a"}, Reason::SetByAdmin)},
        {"flags", MiniValue(ValueType::BoolArray, std::vector<bool>{false, true}, Reason::Unset)},
        {"empty", MiniValue(ValueType::Structure, Types::Mini::Config{}, Reason::Unset)},
        {"nested",
         MiniValue(ValueType::Structure,
                   Types::Mini::Config{{"n", MiniValue(ValueType::Integer, 4, Reason::Unset)},
                                       {"e", MiniValue(ValueType::Structure, Types::Mini::Config{}, Reason::Unset)}},
                   Reason::Unset)},
    };

    const auto encoded = encodeConfig(config);

    // Four of the five keys remain, "empty" being the one left out.
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"flags", "multi", "nested", "select"}));
    EXPECT_EQ(encoded.at("select").peekValueType(), "s");
    EXPECT_EQ(encoded.at("select").get<std::string>(), "b");
    EXPECT_EQ(encoded.at("multi").peekValueType(), "as");
    EXPECT_EQ(encoded.at("multi").get<std::vector<std::string>>(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(encoded.at("flags").get<std::vector<bool>>(), (std::vector<bool>{false, true}));
    const auto nested = encoded.at("nested").get<Dictionary>();
    // The omission applies inside a structure too: "e" is gone while "n" stays, and "nested" is
    // kept because it still has an element.
    EXPECT_EQ(keysOf(nested), std::vector<std::string>{"n"});
    EXPECT_EQ(nested.at("n").get<int32_t>(), 4);
    // What the administrator sends comes back the same, once decoded again.
    EXPECT_EQ(encodeConfig(decodeConfig(encoded, Reason::SetByAdmin)).at("multi").get<std::vector<std::string>>(),
              (std::vector<std::string>{"b", "a"}));
}

TEST(Encoding, AValueOfNoKnownTypeIsAnInternalError)
{
    // The payload 1 is an ordinary integer, so only the type number can cause the refusal. The
    // description tests show Structure as 8; 9 lies beyond it.
    const Types::Mini::Config config{{"x", MiniValue(static_cast<ValueType::Type>(9), 1, Reason::Unset)}};
    try {
        encodeConfig(config);
        ADD_FAILURE();
    } catch (const Core::Error &error) {
        EXPECT_EQ(error, Core::Error(Core::ErrorCode::Internal, "Invalid value of `ValueType::Type`"));
    }
}

TEST(Description, KeysComeInByteOrderAndOnlyThosePresent)
{
    Types::Managed::Config schema;
    // The first number is the value in force and the second the default: 7 and 5 come back under
    // "value" and "defaultValue".
    schema.insert("limit", entry(ConfigValueBase<int>{7, 5}, Reason::SetByAdmin));
    // With neither a value nor a default, both keys are left out of the description instead of
    // being sent empty.
    schema.insert("bare", entry(ConfigValueBase<std::string>{}, Reason::Unset));
    // Only the default "b" is given, so "value" is absent. The options are listed with "b" before
    // "a" to show that their order is the schema's and is not sorted like the keys.
    schema.insert("mode", entry(SelectBase<std::string>{{std::nullopt, std::string("b")},
                                                        {Option{"b", "Bee"}, Option{"a", "Ay"}}}));
    schema.insert("multi", entry(SelectBase<std::vector<std::string>>{{std::vector<std::string>{"a"}, {}}, {}}));

    const auto config = describeConfig(schema);

    // The entries were inserted as limit, bare, mode, multi.
    EXPECT_EQ(keysOf(config), (std::vector<std::string>{"bare", "limit", "mode", "multi"}));
    const auto limit = described(config, "limit");
    EXPECT_EQ(keysOf(limit), (std::vector<std::string>{"configurableBy", "defaultValue", "description", "reason",
                                                       "title", "type", "value"}));
    EXPECT_EQ(limit.at("value").get<int32_t>(), 7);
    EXPECT_EQ(limit.at("defaultValue").get<int32_t>(), 5);
    EXPECT_EQ(limit.at("reason").get<int32_t>(), Reason::SetByAdmin);
    EXPECT_EQ(limit.at("configurableBy").get<int32_t>(), 2);
    EXPECT_EQ(limit.at("type").get<int32_t>(), 0);
    EXPECT_EQ(limit.at("title").get<std::string>(), "Title");
    EXPECT_EQ(limit.at("description").get<std::string>(), "Text");

    const auto bare = described(config, "bare");
    EXPECT_EQ(keysOf(bare), (std::vector<std::string>{"configurableBy", "description", "reason", "title", "type"}));
    EXPECT_EQ(bare.at("reason").get<int32_t>(), 0);

    const auto mode = described(config, "mode");
    EXPECT_EQ(keysOf(mode), (std::vector<std::string>{"configurableBy", "defaultValue", "description", "options",
                                                      "reason", "title", "type"}));
    // The default alone has the signature "s", as a plain string would; the type number 6 is what
    // tells a client that this is a choice.
    EXPECT_EQ(mode.at("type").get<int32_t>(), 6);
    EXPECT_EQ(mode.at("defaultValue").peekValueType(), "s");
    EXPECT_EQ(mode.at("options").peekValueType(), "a(ss)");
    const auto options = mode.at("options").get<std::vector<sdbus::Struct<std::string, std::string>>>();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(std::get<0>(options[0]), "b");
    EXPECT_EQ(std::get<1>(options[0]), "Bee");
    EXPECT_EQ(std::get<0>(options[1]), "a");

    const auto multi = described(config, "multi");
    EXPECT_EQ(multi.at("value").peekValueType(), "as");
    using Options = std::vector<sdbus::Struct<std::string, std::string>>;
    // An empty option list is still sent, so a client can read "options" of this multiple choice
    // without testing for the key.
    EXPECT_TRUE(multi.at("options").get<Options>().empty());
}

TEST(Description, AStructureCarriesOnlyItsTitleDescriptionTypeAndDescribedElements)
{
    // entry() gives the structure a reason and a configurability as well, yet neither may appear
    // in its description; they belong to the elements inside, where "n" has its own.
    Types::Managed::Config inner;
    inner.insert("n", entry(ConfigValueBase<int>{std::nullopt, 1}));
    Types::Managed::Config schema;
    schema.insert("s", entry(inner));
    schema.insert("empty", entry(Types::Managed::Config{}));

    const auto config = describeConfig(schema);

    const auto structure = described(config, "s");
    EXPECT_EQ(keysOf(structure), (std::vector<std::string>{"description", "title", "type", "value"}));
    EXPECT_EQ(structure.at("type").get<int32_t>(), 8);
    const auto elements = structure.at("value").get<Dictionary>();
    EXPECT_EQ(described(elements, "n").at("defaultValue").get<int32_t>(), 1);
    // Unlike encodeConfig, a description keeps an empty structure, with an empty dictionary as its
    // value.
    const auto empty = described(config, "empty");
    EXPECT_EQ(keysOf(empty), (std::vector<std::string>{"description", "title", "type", "value"}));
    EXPECT_TRUE(empty.at("value").get<Dictionary>().empty());
}

TEST(ErrorReply, CarriesTheCodesNameAndFixedMessageNotTheDetail)
{
    // The detail names the signature "u", but the reply's text depends on the code alone. Two
    // codes are tried so that a constant name or message could not pass.
    const auto reply = toDBusError(Core::Error(Core::ErrorCode::UnsupportedType, "Argument type u is not supported"));
    EXPECT_EQ(reply.getName(), "ru.zyl.Setguard.Error.UnsupportedType");
    EXPECT_EQ(reply.getMessage(), "Type is not supported");
    const auto other = toDBusError(Core::Error(Core::ErrorCode::NotConfigurable, "detail"));
    EXPECT_EQ(other.getName(), "ru.zyl.Setguard.Error.NotConfigurable");
    EXPECT_EQ(other.getMessage(), "Application does not support managed configuration");
}
