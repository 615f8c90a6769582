#pragma once

#include "validator/Message.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Validator::Messages {

/// One row of a message set: the level and the text with "{1}", "{2}", … for the arguments.
struct MessageTemplate {
    LogLevel level;
    std::string_view text;
};

/// Message `id` of a set's table with its placeholders filled in; throws std::out_of_range for an
/// id outside the table or a placeholder without an argument.
Message fromTable(std::span<const MessageTemplate> table, unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
