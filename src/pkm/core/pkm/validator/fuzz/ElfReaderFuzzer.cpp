/*
 * Feeds arbitrary bytes to the ELF parser and, when it accepts them, walks the segments, dynamic
 * entries, symbols and read-only data of the result. Input that does not parse ends the run early
 * as a normal outcome.
 */
#include "validator/ElfReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto image = Validator::ElfImage::parse(std::vector<char>(data, data + size));
    if (!image)
        return 0;
    // Touch every byte the reader hands out, so that a view reaching outside the copy is caught.
    std::size_t sum = 0;
    for (const auto &segment : image->segments()) {
        for (const char byte : segment.data.value_or(std::string_view()))
            sum += static_cast<unsigned char>(byte);
    }
    // The image is moved into the reader, so the segment loop has to come before this.
    const Validator::ElfReader reader(std::move(image));
    sum += reader.rpath().size() + reader.isSupported() + static_cast<std::size_t>(reader.encoding());
    reader.forEachDynamicEntry([&](const Validator::ElfDynamicSection &entry) {
        sum += entry.tag + entry.value.size();
        return false;
    });
    reader.forEachSymbol([&](const Validator::ElfSymbol &symbol) {
        sum += symbol.name.size();
        return false;
    });
    for (const char byte : reader.rodata())
        sum += static_cast<unsigned char>(byte);
    // The volatile store makes the sum observable, so the optimiser cannot drop the reads that
    // feed it.
    volatile std::size_t sink = sum;
    (void)sink;
    return 0;
}
