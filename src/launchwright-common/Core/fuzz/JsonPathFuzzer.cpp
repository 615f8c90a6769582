#include "Core/JsonPath.h"

#include <QJsonDocument>
#include <QtGlobal>
#include <cstdint>

// A JSON path (the first line) and the document it walks (the rest), on arbitrary bytes: the path is
// resolved as a pattern, read and written. The paths that a pattern resolves to are not checked to
// read back: a key holding "." or "[" has no way to be written in a path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int lineEnd = input.indexOf('\n');
    const QString path = QString::fromUtf8(lineEnd < 0 ? input : input.left(lineEnd));
    QJsonObject document = QJsonDocument::fromJson(lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1)).object();

    for (const QString &concrete : Core::JsonPath::resolve(document, path))
        Core::JsonPath::value(document, concrete);
    const QJsonValue found = Core::JsonPath::value(document, path);
    Core::JsonPath::setValue(document, path, QJsonValue(QStringLiteral("written")));
    Core::JsonPath::setValue(document, path, found);
    return 0;
}
