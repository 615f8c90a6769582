#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ElfTest {

/// Writes small ELF files of either class and byte order, field by field, for the cases that a
/// compiler never produces. The section header table follows the file header directly, so a
/// file cut short loses section data before it loses its headers.
class ElfBuilder {
public:
    /// A string table under construction; offset 0 is the empty string.
    struct Strings {
        std::string bytes = std::string(1, '\0');
        std::uint32_t add(std::string_view text);
    };

    struct DynamicEntry {
        std::int64_t tag;
        std::uint64_t value;
    };

    /// elfClass is ELFCLASS32 or ELFCLASS64, encoding ELFDATA2LSB or ELFDATA2MSB.
    ElfBuilder(unsigned char elfClass, unsigned char encoding);

    /// Adds a section and returns its index; index 0 is the null section, the section names
    /// come last.
    std::uint32_t addSection(const std::string &name, std::uint32_t type, std::string data, std::uint32_t link = 0,
                             std::uint64_t entrySize = 0);

    std::string dynamicEntries(const std::vector<DynamicEntry> &entries) const;
    std::string symbols(const std::vector<std::uint32_t> &nameOffsets) const;
    std::uint64_t dynamicEntrySize() const { return is64() ? 16 : 8; }
    std::uint64_t symbolEntrySize() const { return is64() ? 24 : 16; }

    std::string build() const;

private:
    struct Section {
        std::string name;
        std::uint32_t type;
        std::string data;
        std::uint32_t link;
        std::uint64_t entrySize;
    };

    bool is64() const;
    void put(std::string &out, std::uint64_t value, unsigned width) const;
    void putWord(std::string &out, std::uint64_t value) const { put(out, value, is64() ? 8 : 4); }

    unsigned char m_class;
    unsigned char m_encoding;
    std::vector<Section> m_sections;
};

} // namespace ElfTest
