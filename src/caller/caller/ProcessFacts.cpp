#include "caller/ProcessFacts.h"

#include "common/BoundedFile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace Caller {
namespace {

// The kernel reads no more of a script than this for its "#!" line.
constexpr std::size_t MaxInterpreterLine = 256;
constexpr std::array EnvPrograms{std::string_view("/usr/bin/env"), std::string_view("/bin/env")};
// Where a script's "#!/usr/bin/env <name>" finds its interpreter on this system.
constexpr std::array StandardPath{std::string_view("/usr/local/bin"), std::string_view("/usr/bin"),
                                  std::string_view("/bin")};

/// A script's "#!" line as the kernel reads it: the interpreter, and the rest of the line as one
/// optional argument.
struct InterpreterLine {
    std::string interpreter;
    std::string argument;
};

std::optional<InterpreterLine> interpreterLine(const std::string &script)
{
    const auto start = Common::readRegularFilePrefix(script, MaxInterpreterLine, Common::Links::Follow);
    if (start.status != Common::FilePrefix::Status::Read || !start.bytes.starts_with("#!"))
        return std::nullopt;
    std::string_view line(start.bytes);
    line.remove_prefix(2);
    line = line.substr(0, line.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    InterpreterLine parsed{std::string(line.substr(0, end)), {}};
    line.remove_prefix(end);
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    parsed.argument = std::string(line);
    if (parsed.interpreter.empty())
        return std::nullopt;
    return parsed;
}

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool runs(const std::string &executable, const std::string &interpreter)
{
    return !interpreter.empty() && realPath(interpreter) == executable;
}

// "#!/usr/bin/env name": env looked the name up and ran it with the script as its first argument.
bool runsByEnv(const ProcessFacts &facts, const InterpreterLine &line, const std::string &script)
{
    const auto isEnv = [&](std::string_view env) { return line.interpreter == env; };
    if (std::none_of(EnvPrograms.begin(), EnvPrograms.end(), isEnv) || line.argument.empty() ||
        line.argument.find_first_of(" \t") != std::string::npos || line.argument.front() == '-')
        return false;
    if (facts.commandLine.size() < 2 || facts.commandLine[0] != line.argument || facts.commandLine[1] != script)
        return false;
    if (line.argument.find('/') != std::string::npos)
        return runs(facts.executable, line.argument);
    return std::any_of(StandardPath.begin(), StandardPath.end(), [&](std::string_view folder) {
        return runs(facts.executable, std::string(folder) + '/' + line.argument);
    });
}

// The kernel runs "script args" as "interpreter [argument] script args", with the interpreter
// named as the "#!" line names it.
bool runsDirectly(const ProcessFacts &facts, const InterpreterLine &line, const std::string &script)
{
    const std::size_t at = line.argument.empty() ? 1 : 2;
    if (facts.commandLine.size() <= at || facts.commandLine[0] != line.interpreter || facts.commandLine[at] != script)
        return false;
    if (!line.argument.empty() && facts.commandLine[1] != line.argument)
        return false;
    return runs(facts.executable, line.interpreter);
}

std::optional<std::string> scriptOf(const ProcessFacts &facts)
{
    for (const std::size_t at : {std::size_t(1), std::size_t(2)}) {
        if (facts.commandLine.size() <= at || !facts.commandLine[at].starts_with('/'))
            continue;
        const std::string &script = facts.commandLine[at];
        const auto line = interpreterLine(script);
        if (line && (runsDirectly(facts, *line, script) || (at == 1 && runsByEnv(facts, *line, script))))
            return script;
    }
    return std::nullopt;
}

} // namespace

std::string ProcessFacts::program(Scripts scripts) const
{
    if (scripts == Scripts::AsInterpreter || executable.empty() || commandLineCut)
        return executable;
    return scriptOf(*this).value_or(executable);
}

bool ProcessFacts::inGroup(gid_t gid) const
{
    return gids.effective == gid || std::find(groups.begin(), groups.end(), gid) != groups.end();
}

} // namespace Caller
