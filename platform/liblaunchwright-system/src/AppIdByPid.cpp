/*
 * Resolves a pid by trying two readers in turn, each giving nullopt when it has no answer. The
 * result is copied out only after it is known to fit. Nothing is cached, so the sources are read
 * afresh on each call.
 */
#include "launchwright-system/lw_control.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr const char *tableVariable = "LAUNCHWRIGHT_APP_ID_TABLE";
constexpr std::string_view appIdEntry = "TALVOR_APP_ID=";

std::optional<std::string> fromTable(int pid)
{
    const char *path = std::getenv(tableVariable);
    if (!path || !*path)
        return std::nullopt;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long linePid = 0;
        std::string appId;
        std::string extra;
        // "# pid app" fails at the number, and "12 org.a extra" is dropped because a third field
        // could be read.
        if (!(fields >> linePid >> appId) || (fields >> extra))
            continue;
        if (linePid == pid)
            return appId;
    }
    return std::nullopt;
}

std::optional<std::string> fromEnvironment(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::optional<std::string> found;
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        // The prefix includes the equals sign, so TALVOR_APP_IDENTITY=x does not match.
        if (entry.starts_with(appIdEntry))
            found = entry.substr(appIdEntry.size());
    }
    return found;
}

} // namespace

// A C caller cannot meet an exception; any failure is "no application known".
extern "C" bool lw_control_get_app_id_by_pid(int pid, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return false;
    // Emptied first, so that each later false return leaves an empty text.
    buffer[0] = '\0';
    if (pid <= 0)
        return false;
    try {
        std::optional<std::string> appId = fromTable(pid);
        if (!appId)
            appId = fromEnvironment(pid);
        // The NUL needs a byte too: an id of 15 bytes fits size 16 but not 15.
        if (!appId || appId->empty() || appId->size() >= size)
            return false;
        std::memcpy(buffer, appId->c_str(), appId->size() + 1);
        return true;
    } catch (...) {
        return false;
    }
}
