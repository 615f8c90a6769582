#pragma once

#include "validator/IElfReader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Validator {

/// An ELF file held in memory whose file header and section and program header tables have been
/// checked to lie inside it. Section and segment data that the file does not hold is simply absent,
/// so no offset or size that the file claims can lead a read outside the copy.
class ElfImage {
public:
    struct Section {
        std::uint32_t type = 0;
        std::uint32_t link = 0;
        std::uint64_t size = 0; ///< as the section header claims it
        std::uint64_t entrySize = 0;
        std::string name;
        /// The section's bytes; absent for SHT_NULL and SHT_NOBITS sections and for those that
        /// claim bytes beyond the end of the file.
        std::optional<std::string_view> data;
    };

    /// One program header: what a loader maps from the file.
    struct Segment {
        std::uint32_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t fileSize = 0; ///< as the program header claims it
        /// The segment's bytes in the file; absent when it claims bytes beyond the end of the file.
        std::optional<std::string_view> data;
    };

    /// Reads the whole file; empty when it cannot be read or is refused by `parse`.
    static std::unique_ptr<ElfImage> load(const char *path);
    /// Takes the bytes of a file. Refuses (empty result) a file shorter than the identification
    /// bytes, without the ELF magic, with an unknown class or data encoding, or whose file
    /// header, section headers or program headers cannot be read from it.
    static std::unique_ptr<ElfImage> parse(std::vector<char> bytes);

    ElfImage(const ElfImage &) = delete;
    ElfImage &operator=(const ElfImage &) = delete;

    ElfClass elfClass() const { return m_class; }
    ElfEncoding encoding() const { return m_encoding; }
    const std::vector<Section> &sections() const { return m_sections; }
    const std::vector<Segment> &segments() const { return m_segments; }

    /// The NUL-terminated text at `offset` of section `index`; empty unless the section exists,
    /// has data, the offset lies inside it and a NUL follows within it.
    std::string stringAt(std::uint64_t index, std::uint64_t offset) const;

    /// A record of type Record copied from `offset` of `data` (still in the file's byte order);
    /// empty when it does not fit.
    template <typename Record>
    static std::optional<Record> recordAt(std::string_view data, std::uint64_t offset)
    {
        if (offset > data.size() || data.size() - offset < sizeof(Record))
            return std::nullopt;
        Record record;
        std::memcpy(&record, data.data() + offset, sizeof(Record));
        return record;
    }

    /// A field of a record converted from the file's byte order.
    template <typename Integer>
    Integer native(Integer value) const
    {
        if (!m_swapBytes)
            return value;
        using Unsigned = std::make_unsigned_t<Integer>;
        auto bits = static_cast<Unsigned>(value);
        Unsigned swapped = 0;
        for (std::size_t i = 0; i < sizeof(Integer); ++i) {
            swapped = static_cast<Unsigned>((swapped << 8) | (bits & 0xffu));
            bits = static_cast<Unsigned>(bits >> 8);
        }
        return static_cast<Integer>(swapped);
    }

private:
    ElfImage(std::vector<char> bytes, ElfClass elfClass, ElfEncoding encoding);

    template <typename Layout>
    bool readTables();
    std::string_view file() const { return {m_bytes.data(), m_bytes.size()}; }
    /// The `size` bytes at `offset` of the file, when it holds them all.
    std::optional<std::string_view> bytesAt(std::uint64_t offset, std::uint64_t size) const;

    std::vector<char> m_bytes;
    ElfClass m_class;
    ElfEncoding m_encoding;
    bool m_swapBytes;
    std::vector<Section> m_sections;
    std::vector<Segment> m_segments;
};

} // namespace Validator
