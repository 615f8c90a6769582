#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Validator {

/// Word size of an ELF file, from its EI_CLASS byte.
enum class ElfClass : std::uint32_t {
    Elf32 = 0,
    Elf64 = 1,
    Unknown = 2,
};

/// Byte order of an ELF file, from its EI_DATA byte.
enum class ElfEncoding : std::uint32_t {
    LittleEndian = 0,
    BigEndian = 1,
    Unknown = 2,
};

/// One entry of a dynamic section. `value` holds the entry's text for DT_NEEDED, DT_SONAME,
/// DT_RPATH and DT_RUNPATH and is empty for every other tag.
struct ElfDynamicSection {
    std::uint64_t tag = 0;
    std::string value;
};

/// One symbol of a symbol table: only its name, empty when the name cannot be read.
struct ElfSymbol {
    std::string name;
};

/// Read-only view of one ELF file of a package, so that validators never touch ELF structures.
class IElfReader {
public:
    using SymbolCallback = std::function<bool(const ElfSymbol &)>;
    using DynamicCallback = std::function<bool(const ElfDynamicSection &)>;

    virtual ~IElfReader() = default;

    /// True for 32- and 64-bit little-endian files.
    virtual bool isSupported() const = 0;
    virtual ElfEncoding encoding() const = 0;
    /// The first non-empty DT_RPATH text before the first DT_NULL; DT_RUNPATH is not consulted.
    virtual const std::string &rpath() const = 0;
    /// Every symbol of every SHT_SYMTAB and SHT_DYNSYM table in section-header order, until the
    /// callback returns true.
    virtual void forEachSymbol(const SymbolCallback &callback) const = 0;
    /// The dynamic entries in file order, until the callback returns true or a DT_NULL entry.
    virtual void forEachDynamicEntry(const DynamicCallback &callback) const = 0;
    /// The bytes of the first section named exactly ".rodata"; empty (null data) when there is
    /// none. Valid while the reader lives.
    virtual std::string_view rodata() const = 0;
};

/// Loads the whole file into memory and returns a reader over it, or an empty pointer when the
/// file cannot be read or is no ELF file that can be loaded. Prints and throws nothing.
std::shared_ptr<IElfReader> createElfReader(const char *path);

} // namespace Validator
