#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on the "Attestation" group of a desktop file.
Message attestation(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
