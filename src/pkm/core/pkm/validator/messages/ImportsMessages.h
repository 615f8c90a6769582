#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings about the QML modules that a package imports, in its QML files or its binaries.
Message imports(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
