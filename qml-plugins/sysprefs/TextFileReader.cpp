/*
 * Reads, joins, tests and removes files for QML. An unreadable file gives an empty string rather
 * than an error, and collate() relies on that to leave it out.
 */
#include "TextFileReader.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

TextFileReader::TextFileReader(QObject *parent)
    : QObject(parent)
{
}

QString TextFileReader::readContent(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QTextStream stream(&file);
    QString content;
    while (!stream.atEnd())
        content.append(stream.readLine());
    return content;
}

QString TextFileReader::collate(const QUrl &directory, const QString &separator, const QString &prefix) const
{
    if (!directory.isLocalFile())
        return QString();
    QStringList texts;
    // Sorting by name fixes the order of the joined texts; subdirectories are not entered.
    const QFileInfoList files = QDir(directory.toLocalFile()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString text = readContent(file.absoluteFilePath());
        if (!text.isEmpty())
            texts.append(text);
    }
    if (texts.isEmpty())
        return QString();
    // Texts "a" and "b" with separator "-" and prefix ">" give ">a-b"; the prefix is not returned
    // alone.
    return prefix + texts.join(separator);
}

void TextFileReader::removeFile(const QString &path) const
{
    QFile::remove(path);
}

bool TextFileReader::fileExists(const QString &path) const
{
    return QFile::exists(path);
}
