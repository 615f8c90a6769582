/*
 * Feeds each fuzz input to IntentConfiguration as the file "Fuzz.intent" in a temporary folder and
 * aborts when a refused definition has still filled in part of the result. The folder is shared by
 * all runs of the process, and each run overwrites the file.
 */
#include "Core/IntentConfiguration.h"

#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A "<name>.intent" file of the intents folder on arbitrary bytes: it is loaded or refused, and a
// refused one leaves nothing behind.

namespace {

// Made on the first call and kept for the life of the process; the same step silences Qt's log
// output, which would otherwise grow with every refused input.
const std::filesystem::path &intentsFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "intent-fuzz.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before it is loaded. Truncating keeps a longer earlier input from leaving its tail behind.
    std::ofstream(intentsFolder() / "Fuzz.intent", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    const Core::IntentConfiguration definitions(QString::fromStdString(intentsFolder().string()));
    Core::IntentConfiguration::Configuration configuration;
    // Loading successfully is fine whatever the content; only a false result with params or hints
    // already set is a failure.
    if (!definitions.loadForIntent(QStringLiteral("Fuzz"), configuration) &&
        (!configuration.requiredParams.isEmpty() || !configuration.hints.isEmpty()))
        std::abort();
    return 0;
}
