/*
 * Loads an ELF file into one buffer and turns its header tables into lists of sections and
 * segments. load() reads the bytes and hands them to parse(), which checks the identification
 * bytes, builds the image and lets readTables() fill it for the file's class. The data views in
 * those lists point into m_bytes, so the buffer must stay unchanged for as long as the image is in
 * use. Header fields pass through native() before use, and ranges are checked before they are
 * read.
 */
#include "validator/ElfImage.h"

#include "common/FileDescriptor.h"

#include <bit>
#include <cerrno>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Validator {
namespace {

// Layout32 and Layout64 give readTables() the record types of each class, so one body serves both.
struct Layout32 {
    using FileHeader = Elf32_Ehdr;
    using SectionHeader = Elf32_Shdr;
    using ProgramHeader = Elf32_Phdr;
};

struct Layout64 {
    using FileHeader = Elf64_Ehdr;
    using SectionHeader = Elf64_Shdr;
    using ProgramHeader = Elf64_Phdr;
};

// Every byte of a vector is zeroed as it grows, so each read asks for what the file should still
// hold (its size at the start) and then probes for more in small steps: a large fixed step would
// zero far more than a small library holds, twice over.
std::optional<std::vector<char>> readWholeFile(const char *path)
{
    if (!path)
        return std::nullopt;
    const Common::FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    constexpr std::size_t probe = 1 << 16;
    std::size_t expected = 0;
    struct stat status {};
    // When the size is unknown, or the path is not a regular file, expected stays 0 and the loop
    // reads in probes alone.
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode))
        expected = static_cast<std::size_t>(status.st_size);
    std::vector<char> bytes;
    // Room for the expected bytes plus one probe, so a file that keeps its size is read without
    // moving the buffer: 10000 bytes, then a 65536-byte probe that returns 0 and ends the loop.
    bytes.reserve(expected + probe);
    for (;;) {
        const std::size_t used = bytes.size();
        const std::size_t wanted = used < expected ? expected - used : probe;
        bytes.resize(used + wanted);
        const ssize_t count = ::read(fd.get(), bytes.data() + used, wanted);
        // Cuts the buffer back to what was really read. A failed read adds nothing, so after EINTR
        // the next turn asks for the same range again.
        bytes.resize(used + (count > 0 ? static_cast<std::size_t>(count) : 0));
        if (count == 0)
            return bytes;
        if (count < 0 && errno != EINTR)
            return std::nullopt;
    }
}

// Whether a table of `count` entries of `entrySize` bytes, each read as a `recordSize`-byte
// header, lies inside a file of `fileSize` bytes starting at `offset`.
bool tableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::size_t recordSize,
               std::size_t fileSize)
{
    // An absent table is fine whatever its offset and entry size say.
    if (count == 0)
        return true;
    // Bounding the offset first also keeps the sum below from wrapping. The last entry needs only
    // recordSize bytes, not a full entrySize: with offset 64, 3 entries of 64 bytes and 64-byte
    // records, it starts at 192 and the file must hold 256 bytes.
    if (entrySize < recordSize || offset > fileSize)
        return false;
    // count and entrySize come from 16-bit fields, so the product cannot overflow.
    const std::uint64_t lastEntry = offset + (count - 1) * entrySize;
    return lastEntry <= fileSize && fileSize - lastEntry >= recordSize;
}

} // namespace

std::unique_ptr<ElfImage> ElfImage::load(const char *path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return nullptr;
    return parse(std::move(*bytes));
}

std::unique_ptr<ElfImage> ElfImage::parse(std::vector<char> bytes)
{
    // The length test must come first: the magic comparison and the class and data bytes all lie
    // within the first EI_NIDENT bytes.
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return nullptr;
    const auto classByte = static_cast<unsigned char>(bytes[EI_CLASS]);
    const auto dataByte = static_cast<unsigned char>(bytes[EI_DATA]);
    if ((classByte != ELFCLASS32 && classByte != ELFCLASS64) || (dataByte != ELFDATA2LSB && dataByte != ELFDATA2MSB))
        return nullptr;
    const auto elfClass = classByte == ELFCLASS32 ? ElfClass::Elf32 : ElfClass::Elf64;
    const auto encoding = dataByte == ELFDATA2LSB ? ElfEncoding::LittleEndian : ElfEncoding::BigEndian;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<ElfImage> image(new ElfImage(std::move(bytes), elfClass, encoding));
    const bool readable = elfClass == ElfClass::Elf32 ? image->readTables<Layout32>() : image->readTables<Layout64>();
    return readable ? std::move(image) : nullptr;
}

// Fields need swapping exactly when the file's byte order differs from the host's: a big-endian
// file on a little-endian machine, or the reverse.
ElfImage::ElfImage(std::vector<char> bytes, ElfClass elfClass, ElfEncoding encoding)
    : m_bytes(std::move(bytes))
    , m_class(elfClass)
    , m_encoding(encoding)
    , m_swapBytes((encoding == ElfEncoding::LittleEndian) != (std::endian::native == std::endian::little))
{
}

// Checks both tables before reading either, then collects segments, sections and finally section
// names. On false the lists are not filled, and parse() drops the image.
template <typename Layout>
bool ElfImage::readTables()
{
    using SectionHeader = typename Layout::SectionHeader;
    const auto header = recordAt<typename Layout::FileHeader>(file(), 0);
    if (!header)
        return false;
    const std::uint64_t sectionTable = native(header->e_shoff);
    const std::uint64_t sectionCount = native(header->e_shnum);
    const std::uint64_t sectionEntrySize = native(header->e_shentsize);
    if (!tableFits(sectionTable, sectionCount, sectionEntrySize, sizeof(SectionHeader), m_bytes.size()))
        return false;
    const std::uint64_t programTable = native(header->e_phoff);
    const std::uint64_t programCount = native(header->e_phnum);
    const std::uint64_t programEntrySize = native(header->e_phentsize);
    if (!tableFits(programTable, programCount, programEntrySize, sizeof(typename Layout::ProgramHeader),
                   m_bytes.size()))
        return false;

    // tableFits() has shown that each entry holds a whole record, so the optional from recordAt()
    // is dereferenced without a test here and in the section loop.
    for (std::uint64_t index = 0; index < programCount; ++index) {
        const auto programHeader =
            recordAt<typename Layout::ProgramHeader>(file(), programTable + index * programEntrySize);
        Segment segment;
        segment.type = native(programHeader->p_type);
        segment.offset = native(programHeader->p_offset);
        segment.fileSize = native(programHeader->p_filesz);
        segment.data = bytesAt(segment.offset, segment.fileSize);
        m_segments.push_back(segment);
    }

    // Names wait for a second pass because stringAt() looks up the name table in m_sections, and
    // that table may come after the sections it names.
    std::vector<std::uint32_t> nameOffsets;
    for (std::uint64_t index = 0; index < sectionCount; ++index) {
        const auto sectionHeader = recordAt<SectionHeader>(file(), sectionTable + index * sectionEntrySize);
        Section section;
        section.type = native(sectionHeader->sh_type);
        section.link = native(sectionHeader->sh_link);
        section.size = native(sectionHeader->sh_size);
        section.entrySize = native(sectionHeader->sh_entsize);
        // An SHT_NOBITS section such as .bss takes up memory but no file bytes, so its size must
        // not be used to cut a range from the file.
        if (section.type != SHT_NULL && section.type != SHT_NOBITS)
            section.data = bytesAt(native(sectionHeader->sh_offset), section.size);
        m_sections.push_back(std::move(section));
        nameOffsets.push_back(native(sectionHeader->sh_name));
    }
    const std::uint64_t namesIndex = native(header->e_shstrndx);
    // An index outside the section list, or a section without data, leaves the names empty and
    // does not refuse the file.
    for (std::size_t index = 0; index < m_sections.size(); ++index)
        m_sections[index].name = stringAt(namesIndex, nameOffsets[index]);
    return true;
}

std::optional<std::string_view> ElfImage::bytesAt(std::uint64_t offset, std::uint64_t size) const
{
    // Subtracting avoids the overflow that offset + size could have. In a 100-byte file, offset 90
    // with size 20 is refused because only 10 bytes remain.
    if (offset > m_bytes.size() || size > m_bytes.size() - offset)
        return std::nullopt;
    return file().substr(offset, size);
}

std::string ElfImage::stringAt(std::uint64_t index, std::uint64_t offset) const
{
    if (index >= m_sections.size())
        return {};
    const auto &data = m_sections[index].data;
    if (!data || offset >= data->size())
        return {};
    const std::string_view rest = data->substr(offset);
    const auto end = rest.find('\0');
    if (end == std::string_view::npos)
        return {};
    return std::string(rest.substr(0, end));
}

} // namespace Validator
