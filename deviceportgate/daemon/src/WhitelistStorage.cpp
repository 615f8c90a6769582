/*
 * Turns rule lists into a line-based text and back, and keeps that text in one file per list.
 * Saving writes a temporary beside the target and renames it into place; loading reads a bounded
 * prefix and hands it to parseRules. The parser only splits text and does not judge it, so odd
 * input gives odd rules and a loaded list still has to be validated by its user.
 */
#include "WhitelistStorage.h"

#include "Log.h"
#include "common/BoundedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace DevicePortgate {

namespace fs = std::filesystem;

namespace {

// Loops because write may take only part of the text. An interrupted call is repeated; a result of
// zero counts as failure, so the loop cannot spin.
bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// mkstemp's template: the file's name, a dot and six letters or digits.
constexpr std::string_view TemporarySuffix = ".XXXXXX";

// For "usb.conf", the name "usb.conf.Ab12Cd" matches: 8 + 7 characters, the dot, then six letters
// or digits. "usb.conf.keep" fails on its length, "usb.conf.AbC-12" on the dash.
bool isTemporaryOf(const std::string &name, const std::string &fileName)
{
    if (name.size() != fileName.size() + TemporarySuffix.size() || !name.starts_with(fileName + "."))
        return false;
    return std::all_of(name.begin() + fileName.size() + 1, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// A reader sees the old file or the new one whole, whenever the writer dies.
bool replaceFile(const fs::path &path, const std::string &text)
{
    // In the target's own directory, since rename cannot cross file systems.
    std::string temporary = path.string() + std::string(TemporarySuffix);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    struct stat old {};
    // mkstemp creates the file for its owner alone; the old file's permission bits are carried
    // over, or 0644 is used when there is none.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // Synced before the rename; otherwise a power cut could leave the final name on a file whose
    // data never reached the disk.
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts through a power cut only once the directory is synced. A failure
    // here is not reported, as the new file is already in place.
    const int directory = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

} // namespace

WhitelistStorage::WhitelistStorage(fs::path directory)
    : m_directory(std::move(directory))
{
}

void WhitelistStorage::save(const std::string &fileName, const RuleList &rules) const
{
    if (!replaceFile(path(fileName), formatRules(rules)))
        logWarning("Failed to save whitelist state in " + path(fileName).string() + ": " + std::strerror(errno));
}

std::optional<RuleList> WhitelistStorage::load(const std::string &fileName) const
{
    const auto file = path(fileName);
    // Start-up waits for this read: a FIFO or a device at the path must not stop it or fill memory.
    Common::FilePrefix saved = Common::readRegularFilePrefix(file.string(), MaxFileSize);
    if (saved.status == Common::FilePrefix::Status::Missing) {
        logWarning("No saved whitelist state file " + file.string() + "; empty whitelist is set");
        return RuleList{};
    }
    if (saved.status != Common::FilePrefix::Status::Read || saved.truncated) {
        const std::string reason =
            saved.truncated ? "larger than " + std::to_string(MaxFileSize) + " bytes" : saved.error;
        logWarning("Can't open saved whitelist state file " + file.string() + ": " + reason);
        return std::nullopt;
    }
    std::istringstream in(std::move(saved.bytes));
    return parseRules(in);
}

void WhitelistStorage::removeLeftovers(const std::string &fileName) const
{
    std::error_code error;
    // A missing or unreadable directory sets error and ends the loop instead of throwing.
    for (fs::directory_iterator entry(m_directory, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!isTemporaryOf(name, fileName) || entry->is_directory(error))
            continue;
        if (std::error_code removal; fs::remove(entry->path(), removal))
            logWarning("Removed the leftover temporary file " + entry->path().string());
        else
            logWarning("Failed to remove the leftover temporary file " + entry->path().string() + ": " +
                       removal.message());
    }
}

std::string WhitelistStorage::formatRules(const RuleList &rules)
{
    std::string text;
    for (const Rule &rule : rules) {
        text += "{\n";
        for (const auto &[key, values] : rule) {
            text += "\"" + key + "\" : ";
            // The last value gets its comma too: splitValues takes a value only when a separator
            // follows it.
            for (const auto &value : values)
                text += "\"" + value + "\", ";
            text += "\n";
        }
        text += "}\n";
    }
    return text;
}

bool WhitelistStorage::fits(const RuleList &rules)
{
    return formatRules(rules).size() <= MaxFileSize;
}

RuleList WhitelistStorage::parseRules(std::istream &in)
{
    RuleList rules;
    // Lines outside a rule are skipped; parseRule consumes the lines up to the closing brace.
    for (std::string line; std::getline(in, line);)
        if (line == "{")
            rules.push_back(parseRule(in));
    return rules;
}

Rule WhitelistStorage::parseRule(std::istream &in)
{
    Rule rule;
    // The end of the input closes a rule as "}" does, so a file cut short still yields its last
    // rule, partly filled.
    for (std::string line; std::getline(in, line) && line != "}";) {
        // Without a colon, find gives npos and min turns it into the line's length: the whole line
        // is the key and the values stay empty.
        const std::size_t colon = std::min(line.find(':'), line.size());
        // The first piece still holds the colon, as in ': "owner"'; unquote drops it with
        // everything else outside the quotes.
        rule.emplace(unquote(line.substr(0, colon)), splitValues(line, ',', colon));
    }
    return rule;
}

std::string WhitelistStorage::unquote(const std::string &text)
{
    const std::size_t first = text.find('"');
    if (first == std::string::npos)
        return {};
    // From the last quote, so quotes inside the text are kept; a single quote gives all that
    // follows it.
    const std::size_t last = text.rfind('"');
    if (last == first)
        return text.substr(first + 1);
    return text.substr(first + 1, last - first - 1);
}

std::vector<std::string> WhitelistStorage::splitValues(const std::string &line, char separator, std::size_t start)
{
    std::vector<std::string> values;
    while (start < line.size()) {
        const std::size_t next = line.find(separator, start);
        // Text after the last separator is dropped: ': "a", "b", ' gives a and b, and the blank at
        // the end is no value.
        if (next == std::string::npos)
            break;
        values.push_back(unquote(line.substr(start, next - start)));
        start = next + 1;
    }
    return values;
}

} // namespace DevicePortgate
