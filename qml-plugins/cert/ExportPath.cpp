#include "ExportPath.h"

#include <QDir>
#include <QFileInfo>

namespace ExportPath {

QString inside(const QString &directory, const QString &name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        return {};
    const QString base = QDir::cleanPath(directory);
    const QString path = QDir(base).filePath(safe);
    // Without a separator or a leading dot the name cannot climb out; this holds the promise anyway.
    if (QDir::cleanPath(QFileInfo(path).path()) != base)
        return {};
    return path;
}

} // namespace ExportPath
