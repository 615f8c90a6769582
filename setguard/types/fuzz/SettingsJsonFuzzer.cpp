#include "types/MiniConfigFile.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

// A settings file of a user's home on arbitrary bytes: it is read or refused, and what is read
// writes out to a text that reads back as the same values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace Setguard::Types::Mini;
    const std::string text(reinterpret_cast<const char *>(data), size);
    Config values;
    try {
        values = parseConfig(text, "settings.json");
    } catch (const std::exception &) {
        return 0;
    }
    if (parseConfig(formatConfig(values), "settings.json") != values)
        std::abort();
    return 0;
}
