/*
 * Reads a JSON array of entry paths into a set, or logs a warning and returns an empty set when
 * the file can't be opened, can't be parsed or holds something other than an array.
 */
#include "FavoritesBlacklist.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

QSet<QString> loadFavoritesBlacklist(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Can't read favorites blacklist file" << file;
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll());
    if (document.isNull()) {
        qWarning() << "Can't parse JSON file or file is empty:" << file;
        return {};
    }
    if (!document.isArray()) {
        qWarning() << "Favorites blacklist file is in wrong format" << file;
        return {};
    }
    QSet<QString> paths;
    // Elements that are not strings, and empty strings, are skipped without a warning.
    for (const QJsonValue &value : document.array()) {
        if (value.isString() && !value.toString().isEmpty())
            paths.insert(value.toString());
    }
    return paths;
}
