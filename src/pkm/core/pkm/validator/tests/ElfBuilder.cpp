/*
 * Assembles ELF images in memory, field by field, in the class and byte order given to the
 * constructor. Callers collect names in a Strings table, turn entries into bytes with
 * dynamicEntries() or symbols(), register them with addSection(), and call build() last. Fields go
 * through put(), directly or through putWord(), which is where byte order and word width are
 * decided. Values are not checked for consistency, so links, entry sizes and offsets can be wrong
 * on purpose.
 */
#include "ElfBuilder.h"

#include <elf.h>

namespace ElfTest {

// Returns where the text starts. The table begins with one NUL byte, so a first "libA.so.1" gets
// offset 1 and the next text gets 11. Equal texts are stored again, not merged.
std::uint32_t ElfBuilder::Strings::add(std::string_view text)
{
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    bytes.append(text);
    bytes.push_back('\0');
    return offset;
}

ElfBuilder::ElfBuilder(unsigned char elfClass, unsigned char encoding)
    : m_class(elfClass)
    , m_encoding(encoding)
{
}

std::uint32_t ElfBuilder::addSection(const std::string &name, std::uint32_t type, std::string data, std::uint32_t link,
                                     std::uint64_t entrySize)
{
    m_sections.push_back({name, type, std::move(data), link, entrySize});
    // The size after the insertion is the section's index in the file, because the null section
    // takes index 0: the first section added gets 1.
    return static_cast<std::uint32_t>(m_sections.size());
}

std::string ElfBuilder::dynamicEntries(const std::vector<DynamicEntry> &entries) const
{
    std::string out;
    for (const auto &entry : entries) {
        putWord(out, static_cast<std::uint64_t>(entry.tag));
        putWord(out, entry.value);
    }
    return out;
}

std::string ElfBuilder::symbols(const std::vector<std::uint32_t> &nameOffsets) const
{
    std::string out;
    for (const auto name : nameOffsets) {
        put(out, name, 4);
        if (is64()) {
            put(out, STT_FUNC, 1); // info
            put(out, 0, 1);        // other
            put(out, 0, 2);        // section index
            put(out, 0x1000, 8);   // value
            put(out, 0, 8);        // size
        } else {
            // The 32-bit record has another field order, not just narrower fields: value and size
            // come before info, other and section index. It takes 16 bytes against 24.
            put(out, 0x1000, 4);
            put(out, 0, 4);
            put(out, STT_FUNC, 1);
            put(out, 0, 1);
            put(out, 0, 2);
        }
    }
    return out;
}

std::string ElfBuilder::build() const
{
    // Works on a copy, so build() leaves the builder unchanged and can be called again.
    auto sections = m_sections;
    Strings names;
    std::vector<std::uint32_t> nameOffsets;
    for (const auto &section : sections)
        nameOffsets.push_back(names.add(section.name));
    // The table's own name must be added before its bytes are copied into the section on the next
    // statement, or the last header would point past the names.
    nameOffsets.push_back(names.add(".shstrtab"));
    sections.push_back({".shstrtab", SHT_STRTAB, names.bytes, 0, 0});

    const std::uint64_t headerSize = is64() ? 64 : 52;
    const std::uint64_t sectionHeaderSize = is64() ? 64 : 40;
    const std::uint64_t sectionCount = sections.size() + 1;

    std::string out(EI_NIDENT, '\0');
    out.replace(0, SELFMAG, ELFMAG);
    out[EI_CLASS] = static_cast<char>(m_class);
    out[EI_DATA] = static_cast<char>(m_encoding);
    out[EI_VERSION] = EV_CURRENT;
    put(out, ET_DYN, 2);
    put(out, is64() ? EM_X86_64 : EM_386, 2);
    put(out, EV_CURRENT, 4);
    putWord(out, 0);          // entry
    putWord(out, 0);          // program headers
    putWord(out, headerSize); // section headers
    put(out, 0, 4);           // flags
    put(out, headerSize, 2);
    // The size of one program header is filled in although the count that follows is 0.
    put(out, is64() ? 56 : 32, 2);
    put(out, 0, 2);
    put(out, sectionHeaderSize, 2);
    put(out, sectionCount, 2);
    put(out, sectionCount - 1, 2); // the names are the last section

    std::string headers(sectionHeaderSize, '\0'); // the null section
    std::string data;
    // Section data starts behind all headers. A 64-bit file with one added section has three
    // headers, so its data starts at 64 + 3 * 64 = 256.
    std::uint64_t dataOffset = headerSize + sectionCount * sectionHeaderSize;
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const auto &section = sections[index];
        put(headers, nameOffsets[index], 4);
        put(headers, section.type, 4);
        putWord(headers, 0); // flags
        putWord(headers, 0); // address
        // data does not hold this section's bytes yet, so its size is their distance from
        // dataOffset; appending them has to stay the last step of the loop.
        putWord(headers, dataOffset + data.size());
        putWord(headers, section.data.size());
        put(headers, section.link, 4);
        put(headers, 0, 4);  // info
        putWord(headers, 1); // alignment
        putWord(headers, section.entrySize);
        data += section.data;
    }
    return out + headers + data;
}

bool ElfBuilder::is64() const
{
    return m_class == ELFCLASS64;
}

void ElfBuilder::put(std::string &out, std::uint64_t value, unsigned width) const
{
    for (unsigned i = 0; i < width; ++i) {
        // Big-endian starts with the highest byte. 0x1000 in four bytes becomes 00 00 10 00 there
        // and 00 10 00 00 in little-endian. Bits above the width are dropped.
        const unsigned shift = m_encoding == ELFDATA2MSB ? 8 * (width - 1 - i) : 8 * i;
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

} // namespace ElfTest
