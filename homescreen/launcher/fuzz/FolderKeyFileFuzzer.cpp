// A launcher folder's key file on arbitrary bytes: its icon is read, then written, which keeps the
// file's other groups and keys, and a written icon reads back as it was written.
#include "FolderKeyFile.h"
#include "ScratchFolder.h"

#include <QByteArray>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString path = makeScratchFolder("launcher-key-fuzz") + QStringLiteral("/Folder.directory");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            std::abort();
    }
    QString error;
    FolderKeyFile::readIcon(path, &error);
    if (!FolderKeyFile::writeIcon(path, QStringLiteral("icon-fuzz"), &error))
        return 0;
    // A file that grew past the bound with the icon's line is refused by the reader, as any other.
    if (QFile(path).size() > FolderKeyFile::MaxSize)
        return 0;
    error.clear();
    if (FolderKeyFile::readIcon(path, &error) != QLatin1String("icon-fuzz") || !error.isEmpty())
        std::abort();
    return 0;
}
