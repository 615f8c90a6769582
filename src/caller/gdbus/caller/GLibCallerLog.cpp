#include "caller/GLibCallerLog.h"

namespace Caller {

bool logAboutCaller(GLogLevelFlags level, std::optional<uid_t> user, Common::OwnText format,
                    std::initializer_list<Common::CallerText> callerTexts)
{
    const auto written = (level & G_LOG_LEVEL_ERROR) ? G_LOG_LEVEL_CRITICAL : GLogLevelFlags(level & G_LOG_LEVEL_MASK);
    // A line that the log would not show is not counted against its caller.
    if (g_log_writer_default_would_drop(written, nullptr))
        return false;
    const auto line = Common::CallerLog::ofProcess().line(user, format, callerTexts);
    if (!line)
        return false;
    g_log(nullptr, written, "%s", line->c_str());
    return true;
}

} // namespace Caller
