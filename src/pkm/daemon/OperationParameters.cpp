#include "OperationParameters.h"

namespace Daemon::PKM {
namespace {

using Core::PKM::Parameters;
using ExtraData = std::map<std::string, std::string>;
using SourceStruct = sdbus::Struct<std::string, std::string>;

template <typename Value>
bool hasOption(const OperationOptions &options, const std::string &key)
{
    const auto found = options.find(key);
    return found != options.end() && found->second.containsValueOfType<Value>();
}

} // namespace

bool hasBoolOption(const OperationOptions &options, const std::string &key)
{
    return hasOption<bool>(options, key);
}

Parameters parseOperationParameters(const OperationOptions &options)
{
    Parameters parameters;
    if (hasBoolOption(options, "ShowPrompt"))
        parameters = parameters.withShowPrompt(options.at("ShowPrompt").get<bool>());
    if (hasBoolOption(options, "ShowNotifications"))
        parameters = parameters.withShowNotifications(options.at("ShowNotifications").get<bool>());
    if (hasBoolOption(options, "KeepUserData"))
        parameters = parameters.withKeepUserData(options.at("KeepUserData").get<bool>());
    if (hasOption<ExtraData>(options, "ExtraDatabaseData"))
        parameters = parameters.withExtraDatabaseData(options.at("ExtraDatabaseData").get<ExtraData>());
    if (hasOption<SourceStruct>(options, "OverrideSource")) {
        const auto source = options.at("OverrideSource").get<SourceStruct>();
        if (!source.get<0>().empty())
            parameters = parameters.withOverrideSource(Core::PKM::PackageSource(source.get<0>(), source.get<1>(), {}));
    }
    return parameters;
}

bool isDefault(const Parameters &parameters)
{
    const Parameters defaults;
    return parameters.showPrompt() == defaults.showPrompt() &&
           parameters.showNotifications() == defaults.showNotifications() &&
           parameters.keepUserData() == defaults.keepUserData() && parameters.extraDatabaseData().empty() &&
           !parameters.overrideSource();
}

} // namespace Daemon::PKM
