/*
 * Picks one path to stand for a caller's application, trying the sandbox's answer first, then the
 * program its process runs, and for a booster the path in its cgroup line.
 */
#include "caller/ApplicationProgram.h"

#include <string_view>

namespace Caller {
namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string applicationProgram(const Identity &identity)
{
    if (identity.sandboxedProgram)
        return *identity.sandboxedProgram;
    if (!identity.facts)
        return {};
    std::string program = identity.facts->program(Scripts::ByScriptArgument);
    if (!program.starts_with(BoosterPrefix))
        return program;
    for (const std::string &line : identity.facts->cgroups) {
        const std::string_view text = trimmed(line);
        // The mark holds a colon itself, so rfind always finds one: "1:name=booster:/usr/bin/app"
        // gives "/usr/bin/app".
        if (text.find(BoosterCgroupMark) != std::string_view::npos)
            return std::string(text.substr(text.rfind(':') + 1));
    }
    // A booster without a marked line yields nothing, not the booster's own path.
    return {};
}

} // namespace Caller
