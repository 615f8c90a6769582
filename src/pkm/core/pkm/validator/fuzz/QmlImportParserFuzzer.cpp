#include "validator/EmbeddedQmlImports.h"
#include "validator/QmlImportParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// What any key must be, whatever the input: something read from one line of it.
void checkDocumentKey(const std::string &key, std::size_t inputSize)
{
    if (key.empty() || key.size() > inputSize + 1 || key.find('\n') != std::string::npos)
        std::abort();
}

void checkEmbeddedKey(const std::string &key)
{
    const auto blank = key.rfind(' ');
    if (blank == std::string::npos || !Validator::EmbeddedQmlImports::isVersionNumber(key.substr(blank + 1)))
        std::abort();
}

} // namespace

// The same bytes as a QML document and as a binary's read-only data: both readers take package
// content of any shape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::istringstream document(bytes);
    for (const auto &key : Validator::QmlImportParser::parse(document))
        checkDocumentKey(key, size);
    for (const auto &key : Validator::EmbeddedQmlImports::scan(bytes))
        checkEmbeddedKey(key);
    return 0;
}
