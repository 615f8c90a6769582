/*
 * Translates the options dictionary of a D-Bus call into the Parameters of an operation. The table
 * of known options drives both the type check, which runs before a value is read, and the search
 * for names to report as unknown. Parsing starts from default Parameters and changes just what the
 * caller has set.
 */
#include "OperationParameters.h"

#include "foundation/Error.h"

#include <algorithm>
#include <iterator>

namespace Daemon::PKM {
namespace {

using Core::PKM::Parameters;
using ExtraData = std::map<std::string, std::string>;
using SourceStruct = sdbus::Struct<std::string, std::string>;

// The type is a D-Bus signature. A new option needs an entry in the table as well as a branch in
// parseOperationParameters: without the entry its type goes unchecked and its name is reported as
// unknown.
struct KnownOption {
    const char *name;
    const char *type;
};

// The options and the D-Bus types they are read as.
constexpr KnownOption kKnownOptions[] = {
    {"ShowPrompt", "b"},        {"ShowNotifications", "b"}, {"KeepUserData", "b"}, {"ExtraDatabaseData", "a{ss}"},
    {"OverrideSource", "(ss)"},
};

bool isKnown(const std::string &name)
{
    return std::any_of(std::begin(kKnownOptions), std::end(kKnownOptions),
                       [&name](const KnownOption &option) { return name == option.name; });
}

// A caller that sets an option means it: read as its default, a mistyped one would do what the
// caller asked not to (a removal that keeps no user data).
void checkTypes(const OperationOptions &options)
{
    for (const auto &option : kKnownOptions) {
        const auto found = options.find(option.name);
        if (found == options.end())
            continue;
        // The signature is read without taking the value out. A "ShowPrompt" sent as a string has
        // type "s" and is refused with: The option "ShowPrompt" must be of type b, not s.
        const std::string type = found->second.peekValueType();
        if (type != option.type)
            throw Common::Error(Common::make_error_code(Common::ErrorCode::InvalidArguments),
                                std::string("The option \"") + option.name + "\" must be of type " + option.type +
                                    ", not " + type);
    }
}

} // namespace

bool hasBoolOption(const OperationOptions &options, const std::string &key)
{
    // A value of another type counts as absent here, whereas parseOperationParameters throws for
    // it if the option is a known one.
    const auto found = options.find(key);
    return found != options.end() && found->second.containsValueOfType<bool>();
}

Parameters parseOperationParameters(const OperationOptions &options)
{
    // Must come first: the get calls below rely on each known option holding its expected type.
    checkTypes(options);
    Parameters parameters;
    if (options.contains("ShowPrompt"))
        parameters = parameters.withShowPrompt(options.at("ShowPrompt").get<bool>());
    if (options.contains("ShowNotifications"))
        parameters = parameters.withShowNotifications(options.at("ShowNotifications").get<bool>());
    if (options.contains("KeepUserData"))
        parameters = parameters.withKeepUserData(options.at("KeepUserData").get<bool>());
    if (options.contains("ExtraDatabaseData"))
        parameters = parameters.withExtraDatabaseData(options.at("ExtraDatabaseData").get<ExtraData>());
    if (options.contains("OverrideSource")) {
        const auto source = options.at("OverrideSource").get<SourceStruct>();
        // An empty first field means no override, so the parameters stay as if the option had not
        // been sent.
        if (!source.get<0>().empty())
            parameters = parameters.withOverrideSource(Core::PKM::PackageSource(source.get<0>(), source.get<1>(), {}));
    }
    return parameters;
}

std::vector<std::string> unknownOptionNames(const OperationOptions &options)
{
    std::vector<std::string> names;
    // The map is sorted by name, and so is the result.
    for (const auto &[name, value] : options) {
        if (!isKnown(name))
            names.push_back(name);
    }
    return names;
}

bool isDefault(const Parameters &parameters)
{
    // Values are compared, not the presence of options: a caller that sends "ShowPrompt" with its
    // default value, or "OverrideSource" with an empty first field, still has default parameters.
    const Parameters defaults;
    return parameters.showPrompt() == defaults.showPrompt() &&
           parameters.showNotifications() == defaults.showNotifications() &&
           parameters.keepUserData() == defaults.keepUserData() && parameters.extraDatabaseData().empty() &&
           !parameters.overrideSource();
}

} // namespace Daemon::PKM
