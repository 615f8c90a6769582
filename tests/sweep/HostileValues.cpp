#include "HostileValues.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Sweep {
namespace {

enum class Flavor { Hostile, Long, Big, Empty, Traversal, Many, Crowded };

constexpr std::size_t BigLength = 1024 * 1024;
/// Long, but below the caps that services put on what they accept, so that what they do with a
/// long text shows.
constexpr std::size_t LongLength = 64 * 1024;
constexpr std::size_t ManyEntries = 300;
/// Entries that make a container of about 1 MiB, which a service takes long to take apart.
constexpr std::size_t CrowdedEntries = 32768;

std::string repeated(std::size_t length)
{
    std::string text;
    while (text.size() < length)
        text += hostileText();
    text.resize(length);
    // Cut at a character boundary: a D-Bus string is UTF-8.
    while ((static_cast<unsigned char>(text.back()) & 0xc0) == 0x80)
        text.pop_back();
    if (static_cast<unsigned char>(text.back()) >= 0xc0)
        text.pop_back();
    return text;
}

const std::string &bigText()
{
    static const std::string text = repeated(BigLength);
    return text;
}

const std::string &longText()
{
    static const std::string text = repeated(LongLength);
    return text;
}

std::string textOf(Flavor flavor, std::size_t index)
{
    switch (flavor) {
    case Flavor::Empty:
        return {};
    case Flavor::Traversal:
        return index ? "../.." + std::to_string(index) : "../..";
    case Flavor::Big:
        return bigText();
    case Flavor::Long:
        return index ? longText() + std::to_string(index) : longText();
    case Flavor::Crowded:
        if (index)
            return "k" + std::to_string(index);
        break;
    case Flavor::Hostile:
    case Flavor::Many:
        break;
    }
    return index ? hostileText() + std::to_string(index) : hostileText();
}

std::string pathOf(Flavor flavor, std::size_t index)
{
    switch (flavor) {
    case Flavor::Empty:
        return "/";
    case Flavor::Traversal:
        return "/_2e_2e/_2e_2e";
    case Flavor::Big:
    case Flavor::Long: {
        std::string path;
        while (path.size() < (flavor == Flavor::Big ? BigLength : LongLength))
            path += "/aaaaaaaaaaaaaaa";
        return path;
    }
    case Flavor::Hostile:
    case Flavor::Many:
    case Flavor::Crowded:
        break;
    }
    return "/x_0a_1b/n" + std::to_string(index);
}

GVariant *valueOf(const GVariantType *type, Flavor flavor, int depth, std::size_t index);

GVariant *bytesOf(Flavor flavor)
{
    const std::string text = flavor == Flavor::Many      ? std::string(ManyEntries, '\x1b')
                             : flavor == Flavor::Crowded ? std::string(CrowdedEntries * 32, '\x1b')
                                                         : textOf(flavor, 0);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

GVariant *arrayOf(const GVariantType *type, Flavor flavor, int depth)
{
    const GVariantType *element = g_variant_type_element(type);
    if (g_variant_type_equal(element, G_VARIANT_TYPE_BYTE))
        return bytesOf(flavor);
    // Only the outermost containers are long, so that nested ones do not multiply.
    const std::size_t count = flavor == Flavor::Empty                           ? 0
                              : flavor == Flavor::Big || flavor == Flavor::Long ? 1
                              : flavor == Flavor::Many && depth <= 1            ? ManyEntries
                              : flavor == Flavor::Crowded && depth == 0         ? CrowdedEntries
                              : flavor == Flavor::Crowded                       ? 1
                                                                                : 3;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, type);
    for (std::size_t i = 0; i < count; ++i)
        g_variant_builder_add_value(&builder, valueOf(element, flavor, depth + 1, i));
    return g_variant_builder_end(&builder);
}

GVariant *tupleOf(const GVariantType *type, Flavor flavor, int depth, std::size_t index)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, type);
    for (const GVariantType *member = g_variant_type_first(type); member; member = g_variant_type_next(member))
        g_variant_builder_add_value(&builder, valueOf(member, flavor, depth + 1, index));
    return g_variant_builder_end(&builder);
}

GVariant *variantOf(Flavor flavor, int depth)
{
    if (flavor == Flavor::Many && depth <= 1)
        return g_variant_new_variant(arrayOf(G_VARIANT_TYPE_STRING_ARRAY, flavor, depth + 1));
    if (flavor == Flavor::Crowded)
        return g_variant_new_variant(depth == 0 ? arrayOf(G_VARIANT_TYPE_STRING_ARRAY, flavor, depth)
                                                : g_variant_new_int32(static_cast<gint32>(depth)));
    return g_variant_new_variant(g_variant_new_string(textOf(flavor, 0).c_str()));
}

GVariant *valueOf(const GVariantType *type, Flavor flavor, int depth, std::size_t index)
{
    const bool empty = flavor == Flavor::Empty;
    const bool one = flavor == Flavor::Traversal;
    switch (g_variant_type_peek_string(type)[0]) {
    case 'b':
        return g_variant_new_boolean(!empty);
    case 'y':
        return g_variant_new_byte(empty ? 0 : one ? 1 : 0xff);
    case 'n':
        return g_variant_new_int16(empty ? 0 : one ? 1 : std::numeric_limits<gint16>::min());
    case 'q':
        return g_variant_new_uint16(empty ? 0 : one ? 1 : std::numeric_limits<guint16>::max());
    case 'i':
        return g_variant_new_int32(empty ? 0 : one ? 1 : index ? static_cast<gint32>(index) : -1);
    case 'u':
        return g_variant_new_uint32(empty ? 0 : one ? 1 : index ? static_cast<guint32>(index) : UINT32_MAX);
    case 'x':
        return g_variant_new_int64(empty ? 0 : one ? 1 : index ? static_cast<gint64>(index) : INT64_MIN);
    case 't':
        return g_variant_new_uint64(empty ? 0 : one ? 1 : index ? index : UINT64_MAX);
    case 'd':
        return g_variant_new_double(empty ? 0.0 : one ? 1.0 : std::nan(""));
    case 'h':
        return g_variant_new_handle(0);
    case 's':
        return g_variant_new_string(textOf(flavor, index).c_str());
    case 'o':
        return g_variant_new_object_path(pathOf(flavor, index).c_str());
    case 'g':
        return g_variant_new_signature(empty ? "" : "a{sv}");
    case 'v':
        return variantOf(flavor, depth);
    case 'a':
        return arrayOf(type, flavor, depth);
    case '{': {
        const GVariantType *key = g_variant_type_key(type);
        return g_variant_new_dict_entry(valueOf(key, flavor, depth, index),
                                        valueOf(g_variant_type_value(type), flavor, depth, index));
    }
    default:
        return tupleOf(type, flavor, depth, index);
    }
}

std::vector<Variant> argumentsOf(const std::vector<const GVariantType *> &types, Flavor flavor)
{
    std::vector<Variant> arguments;
    for (const GVariantType *type : types)
        arguments.push_back(own(valueOf(type, flavor, 0, 0)));
    return arguments;
}

Variant tupleFrom(const std::vector<Variant> &arguments)
{
    std::vector<GVariant *> children;
    for (const Variant &argument : arguments)
        children.push_back(argument.get());
    return own(g_variant_new_tuple(children.data(), children.size()));
}

} // namespace

const std::string &hostileText()
{
    static const std::string text = std::string("first line\nforged: \x1b[31mred\x1b[0m \x1b]0;title\x07") +
                                    " bell\x07 literal \\x0a \u202Eevil\u202C \u2066isolate\u2069 \u2028separated" +
                                    " %n%s%x ../../etc/passwd";
    return text;
}

std::vector<HostileCall> hostileCalls(const std::string &signature)
{
    GVariantType *whole = g_variant_type_new(("(" + signature + ")").c_str());
    std::vector<const GVariantType *> types;
    for (const GVariantType *member = g_variant_type_first(whole); member; member = g_variant_type_next(member))
        types.push_back(member);
    const bool text = signature.find_first_of("sogv") != std::string::npos || signature.find("ay") != std::string::npos;
    const bool containers = signature.find_first_of("av") != std::string::npos;
    const bool descriptor = signature.find('h') != std::string::npos;

    std::vector<HostileCall> calls;
    auto add = [&](std::string label, Variant body, bool wellFormed) {
        calls.push_back({std::move(label), std::move(body), wellFormed, descriptor});
    };
    add("hostile", tupleFrom(argumentsOf(types, Flavor::Hostile)), true);
    if (text) {
        add("64 KiB", tupleFrom(argumentsOf(types, Flavor::Long)), true);
        add("1 MiB", tupleFrom(argumentsOf(types, Flavor::Big)), true);
    }
    if (!types.empty())
        add("empty", tupleFrom(argumentsOf(types, Flavor::Empty)), true);
    if (text)
        add("../..", tupleFrom(argumentsOf(types, Flavor::Traversal)), true);
    if (containers) {
        add("300 entries", tupleFrom(argumentsOf(types, Flavor::Many)), true);
        add("32768 entries", tupleFrom(argumentsOf(types, Flavor::Crowded)), true);
    }
    if (!types.empty()) {
        std::vector<Variant> wrong = argumentsOf(types, Flavor::Hostile);
        wrong[0] =
            own(g_variant_type_equal(types[0], G_VARIANT_TYPE_STRING) ? g_variant_new_uint32(7)
                                                                      : g_variant_new_string(hostileText().c_str()));
        add("wrong type", tupleFrom(wrong), false);
        std::vector<Variant> missing = argumentsOf(types, Flavor::Hostile);
        missing.pop_back();
        add("missing argument", tupleFrom(missing), false);
    }
    std::vector<Variant> extra = argumentsOf(types, Flavor::Hostile);
    extra.push_back(own(g_variant_new_string(hostileText().c_str())));
    add("extra argument", tupleFrom(extra), false);
    g_variant_type_free(whole);
    return calls;
}

} // namespace Sweep
