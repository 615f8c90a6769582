#pragma once

#include <common/CallerLog.h>
#include <glib.h>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace Caller {

/// Writes a line that a call of `user` (none: not known) caused, at the GLib level and in the
/// default log domain, as the GLib services of this tree log, if the process's one limiter of caller
/// lines lets it through (Common::CallerLog, which also says how the format's own words and the
/// caller texts are told apart); whether it did. A critical or error level is written as critical:
/// a caller must never be able to end the program through its log.
bool logAboutCaller(GLogLevelFlags level, std::optional<uid_t> user, Common::OwnText format,
                    std::initializer_list<Common::CallerText> callerTexts = {});

} // namespace Caller
