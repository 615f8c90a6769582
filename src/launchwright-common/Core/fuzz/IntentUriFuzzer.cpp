#include "Core/IntentUri.h"

#include <QUrl>
#include <QtGlobal>
#include <cstdint>

// An intent URI as a caller passes it, on arbitrary bytes: it is read, written back from what was
// read, and that is read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Refusals are the reader's normal output, not the fuzzer's.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QUrl uri(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    const auto [name, hints, parameters] = Core::IntentUri::fromUri(uri);
    if (!name.isNull())
        Core::IntentUri::fromUri(Core::IntentUri::toUri(name, hints, parameters));
    return 0;
}
