#pragma once

#include "validator/ElfImage.h"
#include "validator/IElfReader.h"

#include <memory>
#include <string>

namespace Validator {

/// The ELF reader of package validation: answers every question from an in-memory copy of the
/// file, fixed when the reader is made.
class ElfReader final : public IElfReader {
public:
    /// Takes a loaded file (never empty) and finds its class, encoding and search path.
    explicit ElfReader(std::unique_ptr<ElfImage> image);

    bool isSupported() const override;
    ElfEncoding encoding() const override;
    const std::string &rpath() const override;
    void forEachSymbol(const SymbolCallback &callback) const override;
    void forEachDynamicEntry(const DynamicCallback &callback) const override;
    std::string_view rodata() const override;

private:
    template <typename Symbol>
    void walkSymbols(const SymbolCallback &callback) const;
    template <typename Dynamic>
    void walkDynamicEntries(const DynamicCallback &callback) const;

    std::unique_ptr<ElfImage> m_image;
    ElfClass m_class = ElfClass::Unknown;
    ElfEncoding m_encoding = ElfEncoding::Unknown;
    std::string m_rpath;
};

} // namespace Validator
