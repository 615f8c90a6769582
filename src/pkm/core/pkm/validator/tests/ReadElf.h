#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ElfTest {

/// What binutils' readelf shows of a file: the independent account that the reader is held to.
class ReadElf {
public:
    struct Section {
        std::uint32_t index = 0;
        std::string name;
        std::string type;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t entrySize = 0;
    };

    struct Symbol {
        std::string type; ///< STT_ name as shown: FUNC, OBJECT, SECTION...
        std::string name; ///< as shown, with a version suffix where the file has versions
    };

    /// Runs `readelf -W -S -d -s` on the file; throws when readelf fails.
    explicit ReadElf(const std::string &path);
    /// What one run of readelf shows of each file, in the order given: a run per file would
    /// cost more than reading them.
    static std::vector<ReadElf> ofFiles(const std::vector<std::string> &paths);

    const std::vector<Section> &sections() const { return m_sections; }
    const Section *section(const std::string &name) const;
    /// DT_NEEDED texts in order, up to the first DT_NULL.
    const std::vector<std::string> &needed() const { return m_needed; }
    /// DT_RPATH texts in order (DT_RUNPATH left out).
    const std::vector<std::string> &rpaths() const { return m_rpaths; }
    const std::vector<std::string> &runpaths() const { return m_runpaths; }
    /// Every symbol of every table, tables in the order shown.
    const std::vector<Symbol> &symbols() const { return m_symbols; }

private:
    ReadElf() = default;
    void parseLine(const std::string &line);
    void parseSection(const std::string &row);

    std::vector<Section> m_sections;
    std::vector<std::string> m_needed;
    std::vector<std::string> m_rpaths;
    std::vector<std::string> m_runpaths;
    std::vector<Symbol> m_symbols;
};

} // namespace ElfTest
