#pragma once

#include "package/Parameters.h"

#include <map>
#include <sdbus-c++/Types.h>
#include <string>
#include <vector>

/// The options dictionary of the package manager's Install and Remove methods.
namespace Daemon::PKM {

using OperationOptions = std::map<std::string, sdbus::Variant>;

/// Whether the options hold the key with a boolean value.
bool hasBoolOption(const OperationOptions &options, const std::string &key);

/// The parameters of an operation: the defaults, changed by "ShowPrompt", "ShowNotifications" and
/// "KeepUserData" (b), "ExtraDatabaseData" (a{ss}) and "OverrideSource" ((ss), applied when its key
/// id is not empty); other names are ignored, so that callers that know newer options keep working.
/// Throws Common::Error InvalidArguments for one of these options with a value of another type, and
/// for extra data that the package's metadata file could not hold.
Core::PKM::Parameters parseOperationParameters(const OperationOptions &options);

/// The names of the options that parseOperationParameters ignores, in order.
std::vector<std::string> unknownOptionNames(const OperationOptions &options);

/// Whether the parameters are the defaults of every operation.
bool isDefault(const Core::PKM::Parameters &parameters);

} // namespace Daemon::PKM
