#pragma once

#include <glib.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Auditrelayd {

/// A filter as installed with applyFilter: each key with its value elements as written ("!" and
/// "|" kept).
struct ParsedFilter {
    std::map<std::string, std::vector<std::string>> keys;
};

/// Whether a caller may name user ids and uuids in filters: root or a member of "kestrane-system".
bool caller_authorized(std::int32_t uid);

/// Parses and validates the filter text; nothing when it is invalid, with the reason logged unless
/// `quiet`. A filter that names no user uuid is bound to the current user's.
std::optional<ParsedFilter> parse_filter(const char *text, bool authorized, bool quiet = false);

/// Whether the event dictionary passes the filter; no filter passes every event.
bool filter_match(const ParsedFilter *filter, GVariant *event);

} // namespace Auditrelayd
