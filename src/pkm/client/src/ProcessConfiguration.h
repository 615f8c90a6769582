#pragma once

#include "configuration/Configuration.h"

namespace PKM {

/// The configuration every path of the library is computed from: read from "/etc/pkm/pkm.conf"
/// under the root file system on the first call, from whichever thread, and kept until the
/// library is unloaded.
const Core::Configuration &processConfiguration();

} // namespace PKM
