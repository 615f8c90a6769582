#include "types/BoundedInput.h"
#include "types/ManagedConfig.h"
#include "types/tests/ParsedXmlDepth.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A package's schema on arbitrary bytes: the reader loads or refuses it, and the nesting the bound
// measures is exactly the one the XML parser builds.

namespace {

// Texts up to this size are also handed to the parser unbounded: their nesting cannot exhaust the
// stack, even with the fuzzer's instrumentation.
constexpr std::size_t comparedSize = 8192;

const std::filesystem::path &schemaFile()
{
    static const std::filesystem::path file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "schema-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern) / "configuration.xml";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::ofstream(schemaFile(), std::ios::binary | std::ios::trunc) << text;
    try {
        Setguard::Types::Managed::Config schema(schemaFile().string());
    } catch (const std::exception &) {
    }
    if (size > comparedSize)
        return 0;
    const auto parsed = SetguardTest::parsedXmlDepth(text);
    if (parsed && *parsed != Setguard::Types::BoundedInput::xmlDepth(text))
        std::abort();
    return 0;
}
