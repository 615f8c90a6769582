/*
 * Turns the text printed by readelf into sections, symbols and dynamic entries that tests can
 * compare with. Output is read line by line, and each line is sorted by its shape into a symbol, a
 * section row or a dynamic entry; lines of other shapes are ignored. One process can serve a
 * single file or a whole list, in which case heading lines divide the output among the results. A
 * failed run ends in an exception, not in an empty result.
 */
#include "ReadElf.h"

#include "support/Process.h"

#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ElfTest {
namespace {

// For "0x0000000000000001 (NEEDED) Shared library: [libc.so.6]" the groups are NEEDED and
// libc.so.6. Dynamic entries without a bracketed text do not match.
const std::regex dynamicLine(R"(^\s*0x[0-9a-f]+\s+\((\w+)\)\s+.*?\[(.*)\]\s*$)");

std::uint64_t hex(const std::string &text)
{
    // The digits carry no 0x prefix: "000040" gives 64. Text that does not start with a number
    // makes stoull throw.
    return std::stoull(text, nullptr, 16);
}

// Symbol lines ("  12: 0000... ") are most of the output; regular expressions would be slow.
bool isSymbolLine(const std::string &line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[start])))
        return false;
    // In "  12: 0000" the digits start at 2 and the colon is found at 4. The title row fails
    // earlier, as "Num:" starts with a letter.
    const auto colon = line.find_first_not_of("0123456789", start);
    return colon != std::string::npos && line[colon] == ':';
}

bool isVisibility(const std::string &word)
{
    return word == "DEFAULT" || word == "HIDDEN" || word == "PROTECTED" || word == "INTERNAL";
}

} // namespace

ReadElf::ReadElf(const std::string &path)
{
    // The -W option keeps each section on one line; the row parser depends on that, because it
    // sees a single line at a time.
    const auto result = TestSupport::Process::run({"readelf", "-W", "-S", "-d", "-s", path});
    if (result.exitCode != 0)
        throw std::runtime_error("readelf failed on " + path + ": " + result.err);
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line))
        parseLine(line);
}

std::vector<ReadElf> ReadElf::ofFiles(const std::vector<std::string> &paths)
{
    // Without a file name readelf would fail, so an empty list is answered before any process is
    // started.
    if (paths.empty())
        return {};
    std::vector<std::string> argv{"readelf", "-W", "-S", "-d", "-s"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const auto result = TestSupport::Process::run(argv);
    if (result.exitCode != 0)
        throw std::runtime_error("readelf failed: " + result.err);
    // With several files, each one's account follows a line "File: <path>".
    std::vector<ReadElf> shown;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the heading of the next expected path opens a new result, which keeps results in
        // the order of the paths. Anything before the first heading is dropped.
        if (shown.size() < paths.size() && line == "File: " + paths[shown.size()])
            shown.push_back(ReadElf());
        else if (!shown.empty())
            shown.back().parseLine(line);
    }
    // Guarantees that element i of the result describes paths[i]; a file that was not shown would
    // otherwise shift the later ones.
    if (shown.size() != paths.size())
        throw std::runtime_error("readelf showed " + std::to_string(shown.size()) + " of " +
                                 std::to_string(paths.size()) + " files");
    return shown;
}

const ReadElf::Section *ReadElf::section(const std::string &name) const
{
    // The first section wins when names repeat. The pointer refers into this object's own list and
    // must not outlive it.
    for (const auto &section : m_sections) {
        if (section.name == name)
            return &section;
    }
    return nullptr;
}

void ReadElf::parseLine(const std::string &line)
{
    if (isSymbolLine(line)) {
        std::istringstream fields(line);
        std::string number, value, size, word, sectionIndex;
        Symbol symbol;
        fields >> number >> value >> size >> symbol.type;
        // The binding can take several words ("<OS specific>: 10"); the visibility ends it.
        while (fields >> word && !isVisibility(word)) {
        }
        fields >> sectionIndex;
        std::getline(fields, symbol.name);
        // Removes the blanks left between section index and name. For a symbol without a name the
        // search gives npos, and erase then leaves the string empty.
        symbol.name.erase(0, symbol.name.find_first_not_of(' '));
        m_symbols.push_back(symbol);
        return;
    }
    const auto start = line.find_first_not_of(' ');
    if (start != std::string::npos && line[start] == '[') {
        // Passes on the row without its opening bracket, for example " 1] .interp PROGBITS ...".
        parseSection(line.substr(start + 1));
        return;
    }
    std::smatch match;
    if (!std::regex_match(line, match, dynamicLine))
        return;
    // RPATH and RUNPATH are kept in separate lists because the dynamic loader treats them
    // differently.
    if (match[1] == "NEEDED")
        m_needed.push_back(match[2]);
    else if (match[1] == "RPATH")
        m_rpaths.push_back(match[2]);
    else if (match[1] == "RUNPATH")
        m_runpaths.push_back(match[2]);
}

void ReadElf::parseSection(const std::string &row)
{
    const auto close = row.find(']');
    const auto digits = row.find_first_not_of(' ');
    // The comparison also covers a row with nothing but blanks, since npos is greater than any
    // position; the character is then never read.
    if (close == std::string::npos || digits >= close || !std::isdigit(static_cast<unsigned char>(row[digits])))
        return; // the column titles ("[Nr] Name ...")
    Section section;
    section.index = static_cast<std::uint32_t>(std::stoul(row.substr(0, close)));
    std::istringstream fields(row.substr(close + 1));
    // Only the null section has no name, and its type is then the first field.
    if (section.index != 0)
        fields >> section.name;
    // The address is read only to step over its column.
    std::string address, offset, size, entrySize;
    fields >> section.type >> address >> offset >> size >> entrySize;
    section.offset = hex(offset);
    section.size = hex(size);
    section.entrySize = hex(entrySize);
    m_sections.push_back(section);
}

} // namespace ElfTest
