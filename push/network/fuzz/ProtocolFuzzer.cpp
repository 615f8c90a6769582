/*
 * Feeds a protocol decoder arbitrary bytes in pieces, reads what it decodes, and then checks that
 * it still works after `clearBuffer`. An input passes if nothing crashes and the closing pong
 * arrives.
 */
#include "network/Protocol.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A static initialiser runs once, so the filter is not set again for each input.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("push.*=false"));
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;

    Protocol protocol;
    std::size_t sum = 0;
    QObject::connect(&protocol, &Protocol::push,
                     [&](const QString &app, const QString &registration, const QString &id,
                         const Talvor::PushNotifications::Push &push) {
                         sum += app.size() + registration.size() + id.size() + push.data.size() + push.categoryId;
                     });
    QObject::connect(&protocol, &Protocol::activationResult,
                     [&](const QString &registration, bool activated) { sum += registration.size() + activated; });

    // The first byte chooses where the stream is cut, so that frames split at every place.
    const std::size_t chunk = data[0] % 64 + 1;
    // The first byte itself stays out of the stream. A value of 200 gives 200 % 64 + 1 = 9, so an
    // input of 20 bytes is fed as bytes 1 to 9, 10 to 18, and 19 alone.
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::size_t length = std::min(chunk, size - offset);
        protocol.processData(QByteArray(reinterpret_cast<const char *>(data + offset), int(length)));
    }

    // Whatever came before, a fresh stream must decode again.
    bool ponged = false;
    // Connected only now, so that a pong within the input does not count.
    QObject::connect(&protocol, &Protocol::pong, [&] { ponged = true; });
    protocol.clearBuffer();
    protocol.processData(protocol.createPongMessage());
    // Aborting is what makes the fuzzer record the input as a failure.
    if (!ponged)
        std::abort();

    // The volatile store keeps the compiler from dropping the sum and the reads behind it.
    volatile std::size_t sink = sum;
    (void)sink;
    return 0;
}
