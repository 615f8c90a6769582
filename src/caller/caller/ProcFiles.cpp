/*
 * Turns the text files of one process directory into ProcessFacts, or into a refusal with its
 * reason. Small parsers split each file into lines and words and reject numbers that don't parse
 * in full. A full reading takes the start time first, then the other files, then the start time
 * again, so that facts of two processes are never mixed. A stamp reads just the start time and
 * uids, for checking facts already held. Failing to read stat or status refuses the whole reading,
 * while the program link, command line and cgroups are simply left empty.
 */
#include "caller/ProcFiles.h"

#include "common/BoundedFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Caller::ProcFiles {
namespace {

// A status file with the most supplementary groups the kernel allows (65536) stays below this.
constexpr std::size_t MaxStatusBytes = 1024 * 1024;
constexpr std::size_t MaxStatBytes = 64 * 1024;
// Enough for any program's own arguments; a longer command line is cut and said to be.
constexpr std::size_t MaxCommandLineBytes = 128 * 1024;
constexpr std::size_t MaxCgroupBytes = 64 * 1024;
constexpr std::string_view DeletedMark = " (deleted)";

std::string pathOf(const std::string &procRoot, pid_t pid, const char *name)
{
    return procRoot + '/' + std::to_string(pid) + '/' + name;
}

Read refused(Refusal refusal, std::string reason)
{
    Read read;
    read.refusal = refusal;
    read.reason = std::move(reason);
    return read;
}

// A file of a process that ended, or whose id was never used, is missing; anything else that keeps
// it from being read says nothing about who the process is.
Read unreadable(const std::string &path, const std::string &error)
{
    struct stat entry {};
    // The path is looked up again because the failed read hands back only a text. A process that
    // ends between the two therefore counts as missing, and an entry that still exists counts as
    // unreadable.
    if (::lstat(path.c_str(), &entry) != 0 && errno == ENOENT)
        return refused(Refusal::NoSuchProcess, path + ": no such process");
    return refused(Refusal::Unreadable, path + ": " + error);
}

std::optional<std::string> readFile(const std::string &path, std::size_t maxBytes, std::string &error)
{
    return Common::readRegularFile(path, maxBytes, Common::Links::Refuse, &error);
}

template <typename Number>
bool parseNumber(std::string_view text, Number &value, int base = 10)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be the number: "12x", an empty text and a value too large for the type
    // all fail.
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        // The last word has no blank after it; min turns the npos of that search into the end of
        // the text.
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        result.push_back(text.substr(start, end - start));
        at = end;
    }
    return result;
}

// The value of the "<tag>:" line of a status file.
std::optional<std::string_view> statusLine(std::string_view status, std::string_view tag)
{
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        // The colon right after the tag keeps a tag from matching a longer one that begins with
        // it. The size check comes first, so that index is always valid.
        if (line.size() > tag.size() && line.substr(0, tag.size()) == tag && line[tag.size()] == ':')
            return line.substr(tag.size() + 1);
        at = end + 1;
    }
    return std::nullopt;
}

bool parseIds(std::string_view status, std::string_view tag, Ids &ids)
{
    const auto line = statusLine(status, tag);
    if (!line)
        return false;
    const auto values = words(*line);
    // The order is the kernel's: real, effective, saved, filesystem. For "Uid:\t1000\t0\t0\t0" the
    // effective uid is 0, and a line with more or fewer than four values is rejected.
    return values.size() == 4 && parseNumber(values[0], ids.real) && parseNumber(values[1], ids.effective) &&
           parseNumber(values[2], ids.saved) && parseNumber(values[3], ids.filesystem);
}

bool parseStatus(std::string_view status, ProcessFacts &facts)
{
    // The uids, gids and parent are required. A missing Groups or CapEff line is accepted and
    // leaves the defaults, but one that is present and malformed fails the whole status.
    if (!parseIds(status, "Uid", facts.uids) || !parseIds(status, "Gid", facts.gids))
        return false;
    const auto parent = statusLine(status, "PPid");
    const auto parentWords = parent ? words(*parent) : std::vector<std::string_view>{};
    if (parentWords.size() != 1 || !parseNumber(parentWords[0], facts.parentPid))
        return false;
    if (const auto groups = statusLine(status, "Groups")) {
        for (const std::string_view word : words(*groups)) {
            gid_t gid = 0;
            if (!parseNumber(word, gid))
                return false;
            facts.groups.push_back(gid);
        }
    }
    if (const auto capabilities = statusLine(status, "CapEff")) {
        const auto capabilityWords = words(*capabilities);
        // The kernel prints the capability mask in hexadecimal without a prefix, hence base 16:
        // "0000000000000400" has bit 10 set.
        if (capabilityWords.size() != 1 || !parseNumber(capabilityWords[0], facts.effectiveCapabilities, 16))
            return false;
    }
    return true;
}

// "pid (name) state ppid …": the name may hold anything, ")" and blanks too, so the fields are
// counted from its last ")".
bool parseStat(std::string_view stat, std::string *name, std::uint64_t &startTime)
{
    const std::size_t open = stat.find('(');
    // For "7 (a) b) S 1 ..." the last ")" gives the name "a) b" and leaves "S" as the first field.
    // Counting from the first ")" would shift every field, and a process could then choose its own
    // start time through its name.
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    if (name)
        *name = std::string(stat.substr(open + 1, close - open - 1));
    const auto fields = words(stat.substr(close + 1));
    // Field 22 of the file ("starttime"); the state, field 3, is the first after the name.
    constexpr std::size_t StartTimeIndex = 22 - 3;
    // Index 19 holds the start time, so at least 20 fields must follow the name.
    if (fields.size() <= StartTimeIndex)
        return false;
    std::string_view start = fields[StartTimeIndex];
    // words() splits at blanks and tabs only, so a newline stays on the last field and would make
    // parseNumber fail if the start time came last.
    if (!start.empty() && start.back() == '\n')
        start.remove_suffix(1);
    return parseNumber(start, startTime);
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    // A separator at the end adds no empty part, but one in the middle does: "a", NUL, NUL, "b",
    // NUL gives "a", "" and "b", so empty arguments keep their position.
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        parts.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The link of the program file; a deleted file's path is marked by the kernel, which the program's
// own path might end in too, so the file itself tells whether it is gone.
void readExecutable(const std::string &procRoot, pid_t pid, ProcessFacts &facts)
{
    const std::string link = pathOf(procRoot, pid, "exe");
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut and is dropped. A failed or dropped link leaves `executable` empty.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return;
    target.resize(static_cast<std::size_t>(length));
    struct stat file {};
    // stat follows the link to the running file itself, even when its path is gone, and a link
    // count of 0 means no name is left for it. A program whose real path ends in " (deleted)"
    // still has a link and keeps its full path.
    if (target.ends_with(DeletedMark) && ::stat(link.c_str(), &file) == 0 && file.st_nlink == 0) {
        target.resize(target.size() - DeletedMark.size());
        facts.executableReplaced = true;
    }
    facts.executable = std::move(target);
}

} // namespace

std::uint64_t ticksPerSecond()
{
    // Asked once and kept for the life of the process; 100 stands in when the system gives no
    // usable value.
    static const std::uint64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<std::uint64_t>(value) : 100;
    }();
    return ticks;
}

Read stamp(pid_t pid, const std::string &procRoot, Stamp &stamp)
{
    std::string error;
    const std::string statPath = pathOf(procRoot, pid, "stat");
    const auto stat = readFile(statPath, MaxStatBytes, error);
    if (!stat)
        return unreadable(statPath, error);
    if (!parseStat(*stat, nullptr, stamp.startTime))
        return refused(Refusal::Unreadable, statPath + ": not understood");
    const std::string statusPath = pathOf(procRoot, pid, "status");
    const auto status = readFile(statusPath, MaxStatusBytes, error);
    if (!status)
        return unreadable(statusPath, error);
    if (!parseIds(*status, "Uid", stamp.uids))
        return refused(Refusal::Unreadable, statusPath + ": not understood");
    // An empty Read with Refusal::None means success here; the result is in `stamp`, and `facts`
    // is never set.
    return {};
}

Read facts(pid_t pid, const ReadOptions &options)
{
    ProcessFacts facts;
    facts.pid = pid;
    std::string error;
    const std::string statPath = pathOf(options.procRoot, pid, "stat");
    const auto firstStat = readFile(statPath, MaxStatBytes, error);
    if (!firstStat)
        return unreadable(statPath, error);
    // This start time is the reference for the second reading at the end, so stat has to be read
    // before all the other files.
    if (!parseStat(*firstStat, &facts.name, facts.startTime))
        return refused(Refusal::Unreadable, statPath + ": not understood");

    const std::string statusPath = pathOf(options.procRoot, pid, "status");
    const auto status = readFile(statusPath, MaxStatusBytes, error);
    if (!status)
        return unreadable(statusPath, error);
    if (!parseStatus(*status, facts))
        return refused(Refusal::Unreadable, statusPath + ": not understood");

    // An unreadable link isn't a refusal: facts without a program are still returned.
    readExecutable(options.procRoot, pid, facts);
    // A prefix is read so that an overlong command line still gives its first arguments. The cut
    // is recorded because the last argument kept may be incomplete, and ProcessFacts::program then
    // doesn't look for a script.
    const auto commandLine = Common::readRegularFilePrefix(pathOf(options.procRoot, pid, "cmdline"),
                                                           MaxCommandLineBytes, Common::Links::Refuse);
    if (commandLine.status == Common::FilePrefix::Status::Read) {
        facts.commandLine = split(commandLine.bytes, '\0');
        facts.commandLineCut = commandLine.truncated;
    }
    if (options.cgroups) {
        const auto cgroups = Common::readRegularFilePrefix(pathOf(options.procRoot, pid, "cgroup"), MaxCgroupBytes,
                                                           Common::Links::Refuse);
        if (cgroups.status == Common::FilePrefix::Status::Read)
            facts.cgroups = split(cgroups.bytes, '\n');
    }

    // Whatever was read above belongs to the process that held the id at the first reading only if
    // that process still holds it now.
    std::uint64_t lastStart = 0;
    const auto lastStat = readFile(statPath, MaxStatBytes, error);
    if (!lastStat)
        return unreadable(statPath, error);
    if (!parseStat(*lastStat, nullptr, lastStart))
        return refused(Refusal::Unreadable, statPath + ": not understood");
    // Compared for equality, not order: any other start time means the id changed hands, and
    // everything gathered so far is discarded.
    if (lastStart != facts.startTime)
        return refused(Refusal::ProcessIdReused, "process " + std::to_string(pid) + " changed while it was read");
    Read read;
    read.facts = std::move(facts);
    return read;
}

} // namespace Caller::ProcFiles
