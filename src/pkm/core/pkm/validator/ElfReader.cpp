/*
 * Answers questions about symbols, dynamic entries and read-only data from an ElfImage. The public
 * walks pick the 32-bit or 64-bit record type by class and pass control to a template, which
 * resolves names through the linked string table and calls back per entry. A callback that returns
 * true ends the walk. The constructor uses the same dynamic walk to find the search path once, so
 * rpath() only returns the stored text.
 */
#include "validator/ElfReader.h"

#include <elf.h>

namespace Validator {
namespace {

// Only these tags carry an offset into the dynamic string table that is worth reading.
bool hasText(std::uint64_t tag)
{
    return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH;
}

} // namespace

std::shared_ptr<IElfReader> createElfReader(const char *path)
{
    auto image = ElfImage::load(path);
    if (!image)
        return nullptr;
    return std::make_shared<ElfReader>(std::move(image));
}

// m_class and m_encoding are read through m_image, so that member must stay declared before them.
ElfReader::ElfReader(std::unique_ptr<ElfImage> image)
    : m_image(std::move(image))
    , m_class(m_image->elfClass())
    , m_encoding(m_image->encoding())
{
    // The walk needs m_image and m_class, which are set by now. The first DT_RPATH entry with text
    // wins and stops it; without one m_rpath stays empty.
    forEachDynamicEntry([this](const ElfDynamicSection &entry) {
        if (entry.tag != DT_RPATH || entry.value.empty())
            return false;
        m_rpath = entry.value;
        return true;
    });
}

bool ElfReader::isSupported() const
{
    return (m_class == ElfClass::Elf32 || m_class == ElfClass::Elf64) && m_encoding == ElfEncoding::LittleEndian;
}

ElfEncoding ElfReader::encoding() const
{
    return m_encoding;
}

const std::string &ElfReader::rpath() const
{
    return m_rpath;
}

void ElfReader::forEachSymbol(const SymbolCallback &callback) const
{
    if (m_class == ElfClass::Elf32)
        walkSymbols<Elf32_Sym>(callback);
    else
        walkSymbols<Elf64_Sym>(callback);
}

void ElfReader::forEachDynamicEntry(const DynamicCallback &callback) const
{
    if (m_class == ElfClass::Elf32)
        walkDynamicEntries<Elf32_Dyn>(callback);
    else
        walkDynamicEntries<Elf64_Dyn>(callback);
}

// The view points into the image, so it must not outlive this reader. The first section of that
// name decides, and one without data gives an empty view.
std::string_view ElfReader::rodata() const
{
    for (const auto &section : m_image->sections()) {
        if (section.name == ".rodata")
            return section.data.value_or(std::string_view());
    }
    return {};
}

template <typename Symbol>
void ElfReader::walkSymbols(const SymbolCallback &callback) const
{
    for (const auto &section : m_image->sections()) {
        if (section.type != SHT_SYMTAB && section.type != SHT_DYNSYM)
            continue;
        // A table that claims more than the file holds has no data and so no symbols.
        if (section.entrySize < sizeof(Symbol) || !section.data)
            continue;
        // The entry size test above also rules out a division by zero. A 72-byte table of 24-byte
        // entries gives 3 symbols, and a trailing partial entry is not counted.
        const std::uint64_t count = section.size / section.entrySize;
        for (std::uint64_t index = 0; index < count; ++index) {
            const auto symbol = ElfImage::recordAt<Symbol>(*section.data, index * section.entrySize);
            if (!symbol)
                return;
            // For a symbol table, sh_link is the index of the section that holds its names. A name
            // that cannot be resolved reaches the callback as empty text.
            const ElfSymbol record{m_image->stringAt(section.link, m_image->native(symbol->st_name))};
            // Leaves the whole walk, not just this table.
            if (callback(record))
                return;
        }
    }
}

template <typename Dynamic>
void ElfReader::walkDynamicEntries(const DynamicCallback &callback) const
{
    for (const auto &section : m_image->sections()) {
        if (section.type != SHT_DYNAMIC || section.entrySize == 0)
            continue;
        const std::uint64_t count = section.size / section.entrySize;
        for (std::uint64_t index = 0; index < count; ++index) {
            // An entry that cannot be read ends the walk as DT_NULL does.
            if (section.entrySize < sizeof(Dynamic) || !section.data)
                return;
            const auto entry = ElfImage::recordAt<Dynamic>(*section.data, index * section.entrySize);
            if (!entry)
                return;
            // d_tag is signed in both classes: widen it with its sign so both classes compare alike.
            const auto tag = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_image->native(entry->d_tag)));
            // DT_NULL marks the end of the dynamic array; returning here also passes over later
            // dynamic sections.
            if (tag == DT_NULL)
                return;
            ElfDynamicSection record{tag, {}};
            // For other tags the value may be an address, a size or flags, so reading it as a
            // string offset would give unrelated text; they are passed on with an empty value.
            if (hasText(tag))
                record.value = m_image->stringAt(section.link, m_image->native(entry->d_un.d_val));
            if (callback(record))
                return;
        }
    }
}

} // namespace Validator
