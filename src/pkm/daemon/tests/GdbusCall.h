#pragma once

#include "support/Process.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

/// Who makes a gdbus call: the application the runtime manager would name for the process (its
/// "TALVOR_APP_ID"), and the user it runs as (root when not given), without supplementary groups.
struct GdbusCaller {
    std::optional<std::string> applicationId;
    std::optional<uid_t> uid;
};

/// Calls `method` ("ru.zyl.PKM.PWA.Install") of "ru.zyl.PKM" on "/ru/zyl/PKM" through gdbus on the
/// system bus of the environment; the arguments are GVariant texts.
inline ProcessResult gdbusCall(const std::string &method, const std::vector<std::string> &arguments,
                               const GdbusCaller &caller = {})
{
    std::vector<std::string> argv;
    if (caller.uid) {
        const std::string id = std::to_string(*caller.uid);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    for (const std::string part : {"gdbus", "call", "--system", "--timeout", "120", "--dest", "ru.zyl.PKM",
                                   "--object-path", "/ru/zyl/PKM", "--method"})
        argv.push_back(part);
    argv.push_back(method);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process::Options options;
    options.env["TALVOR_APP_ID"] = caller.applicationId;
    return Process::run(argv, options);
}

/// The D-Bus error name that a gdbus call failed with; empty when it succeeded.
inline std::string errorNameOf(const ProcessResult &result)
{
    if (result.exitCode == 0)
        return {};
    static const std::string marker = "GDBus.Error:";
    const auto start = result.err.find(marker);
    if (start == std::string::npos)
        return "gdbus failed: " + result.err;
    const auto nameStart = start + marker.size();
    return result.err.substr(nameStart, result.err.find(':', nameStart) - nameStart);
}

/// GVariant texts of the values that the tests pass (no quote or backslash inside).
inline std::string variantText(const std::string &value)
{
    return "'" + value + "'";
}

inline std::string variantText(const std::vector<std::string> &values)
{
    std::string text = "@as [";
    for (const auto &value : values)
        text += (text.back() == '[' ? "" : ", ") + variantText(value);
    return text + "]";
}

/// An optional value as "(bs)".
inline std::string variantText(const std::optional<std::string> &value)
{
    return "(" + std::string(value ? "true" : "false") + ", " + variantText(value.value_or("")) + ")";
}

} // namespace TestSupport
