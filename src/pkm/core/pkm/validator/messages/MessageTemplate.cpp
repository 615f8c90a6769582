/*
 * Builds a message by copying a table row's text character by character and putting an argument in
 * wherever a placeholder stands.
 */
#include "validator/messages/MessageTemplate.h"

#include <stdexcept>

namespace Validator::Messages {
namespace {

// One digit from 1 to 9 is accepted, so "{0}" and "{10}" stay literal text.
bool isPlaceholder(std::string_view text, size_t at)
{
    return at + 2 < text.size() && text[at] == '{' && text[at + 1] >= '1' && text[at + 1] <= '9' && text[at + 2] == '}';
}

} // namespace

Message fromTable(std::span<const MessageTemplate> table, unsigned id, const std::vector<std::string> &args)
{
    if (id >= table.size())
        throw std::out_of_range("no message with id " + std::to_string(id));
    const MessageTemplate &row = table[id];
    std::string text;
    // One pass over the template, so that braces inside an argument stay literal.
    for (size_t at = 0; at < row.text.size(); ++at) {
        if (!isPlaceholder(row.text, at)) {
            text += row.text[at];
            continue;
        }
        // Placeholders count from one and arguments from zero, so "{2}" takes args[1].
        text += args.at(static_cast<size_t>(row.text[at + 1] - '1'));
        at += 2;
    }
    return {row.level, std::move(text)};
}

} // namespace Validator::Messages
