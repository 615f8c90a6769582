#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

/// Reads and combines text files for pages that show licences and similar texts.
class TextFileReader : public QObject {
    Q_OBJECT

public:
    explicit TextFileReader(QObject *parent = nullptr);

    /// The file's text with its line breaks removed (not replaced); empty when it cannot be read.
    Q_INVOKABLE QString readContent(const QString &path) const;
    /// The non-empty texts of the directory's visible files in name order, joined with the
    /// separator and led by the prefix; empty when there is none or the URL is not a local file.
    Q_INVOKABLE QString collate(const QUrl &directory, const QString &separator, const QString &prefix) const;
    Q_INVOKABLE void removeFile(const QString &path) const;
    Q_INVOKABLE bool fileExists(const QString &path) const;
};
