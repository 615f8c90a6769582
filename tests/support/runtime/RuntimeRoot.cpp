/*
 * Fills a scratch root with plain files and folders that imitate cgroup hierarchies, and installs
 * a shell script in place of firejail. cgroup() works out the paths that the delegate methods
 * create. Both install methods fill in one script template; a run of the script appends a JSON
 * line to the record file, which firejailRuns() reads back.
 */
#include "support/runtime/RuntimeRoot.h"

#include <boost/json/parse.hpp>
#include <boost/json/value_to.hpp>
#include <fstream>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

// Arguments are escaped for JSON strings (backslash, quote, tab) by one awk run; the tests pass no
// other control characters.
const char *const FirejailScript = R"(#!/bin/sh
record='@RECORD@'
root='@ROOT@'
awk 'BEGIN { line = "["; for (i = 1; i < ARGC; i++) { a = ARGV[i]; gsub(/\\/, "\\\\\\\\", a); gsub(/"/, "\\\"", a); gsub(/\t/, "\\t", a); line = line (i > 1 ? ", " : "") "\"" a "\"" } print line "]" }' "$0" "$@" >> "$record"
command=
previous=
for argument in "$@"; do
    [ "$argument" = "--" ] && { command=; break; }
    [ "$argument" = "--no-gui" ] && command=$previous
    previous=$argument
done
[ -n "$command" ] && exec sh -c "exec $command"
while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
[ $# -gt 0 ] || exit 127
shift
[ $# -gt 0 ] || exit 127
program=$1
shift
[ -e "$root$program" ] && program="$root$program"
exec "$program" "$@"
)";

// Changes the first match alone, which suits a placeholder that occurs once. `from` must be
// present: otherwise find() gives npos and std::string::replace() throws std::out_of_range.
void replace(std::string &text, const std::string &from, const std::string &to)
{
    text.replace(text.find(from), from.size(), to);
}

} // namespace

RuntimeRoot::RuntimeRoot()
    : ScratchRoot("LAUNCHWRIGHT_ROOTFS")
{
}

void RuntimeRoot::setOwnCGroups(const std::vector<std::string> &hierarchies) const
{
    // Hierarchy numbers count from 1: {"cpu", "name=systemd"} gives "1:cpu:/user.slice" and
    // "2:name=systemd:/user.slice".
    std::string content;
    int number = 1;
    for (const auto &hierarchy : hierarchies)
        content += std::to_string(number++) + ":" + hierarchy + ":/user.slice\n";
    write("proc/self/cgroup", content);
}

fs::path RuntimeRoot::cgroup(const std::string &controller, const std::string &userPath,
                             const std::string &relative) const
{
    // The leading slash must go, because joining an absolute path with / discards everything to
    // its left; `relative` must not start with one for the same reason.
    fs::path folder = path() / "sys/fs/cgroup" / controller / userPath.substr(userPath.starts_with('/') ? 1 : 0);
    return relative.empty() ? folder : folder / relative;
}

void RuntimeRoot::delegate(const std::string &controller, const std::string &userPath) const
{
    fs::create_directories(cgroup(controller, userPath));
    std::ofstream(cgroup(controller, userPath, "cgroup.procs"));
}

void RuntimeRoot::delegateCombined(const std::vector<std::string> &controllers, const std::string &userPath) const
{
    std::string combined;
    for (const auto &controller : controllers)
        combined += (combined.empty() ? "" : ",") + controller;
    delegate(combined, userPath);
    // The link target is a bare name, so it resolves beside the link: "cpu" leads to "cpu,cpuacct"
    // in the same folder.
    for (const auto &controller : controllers)
        fs::create_directory_symlink(combined, path() / "sys/fs/cgroup" / controller);
}

void RuntimeRoot::installFirejail(const fs::path &record) const
{
    std::string script = FirejailScript;
    replace(script, "@RECORD@", record.string());
    replace(script, "@ROOT@", path().string());
    write("usr/bin/firejail", script, fs::perms(0755));
}

void RuntimeRoot::installFirejailAt(const fs::path &target, const fs::path &record)
{
    std::string script = FirejailScript;
    replace(script, "@RECORD@", record.string());
    // With an empty root, "$root$program" is the program as named.
    replace(script, "@ROOT@", "");
    fs::create_directories(target.parent_path());
    {
        // The scope closes the stream, so the whole script is written out before it becomes
        // executable.
        std::ofstream out(target, std::ios::trunc);
        out << script;
    }
    fs::permissions(target, fs::perms(0755));
}

std::vector<std::vector<std::string>> RuntimeRoot::firejailRuns(const fs::path &record)
{
    std::vector<std::vector<std::string>> runs;
    // A record that does not exist yet gives an empty list, since the first getline() fails.
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        runs.push_back(boost::json::value_to<std::vector<std::string>>(boost::json::parse(line)));
    return runs;
}

} // namespace TestSupport
