// The user's default-handler file on arbitrary bytes. Whatever the file holds, a default that is set
// is the type's first name, removing it leaves no trace of it, and the lines outside the default
// group come through both rewrites as they were.
#include "Core/MimeappsList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QString DefaultGroup = QStringLiteral("[Default Applications]");

QString scratchFile()
{
    const QByteArray base = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    QByteArray folder = base + "/mimeapps-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data()))
        std::abort();
    return QString::fromLocal8Bit(folder) + QStringLiteral("/mimeapps.list");
}

// The non-blank lines before the first group and in every group but the default one.
QStringList otherLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList kept;
    bool inDefaults = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inDefaults = line.trimmed() == DefaultGroup;
        if (!inDefaults && !line.trimmed().isEmpty())
            kept.append(line);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString path = scratchFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const Core::MimeappsList list(path);
    list.readEntries();
    const QStringList others = otherLines(path);
    const QString type = QStringLiteral("text/plain");
    const QString name = QStringLiteral("fuzz.desktop");

    list.setDefault(type, name);
    if (list.readEntries().value(type).value(0) != name || otherLines(path) != others)
        std::abort();
    list.removeDefault({type}, name);
    if (list.readEntries().value(type).contains(name) || otherLines(path) != others)
        std::abort();
    return 0;
}
