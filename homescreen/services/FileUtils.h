#pragma once

#include <QObject>
#include <QString>

/// Simple file questions for the home screen's QML.
class FileUtils : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether a file or directory of that name exists.
    Q_INVOKABLE bool exists(const QString &fileName) const;
    /// Creates that one directory (its parent must exist); a failure is silent.
    Q_INVOKABLE void mkdir(const QString &path) const;
    /// A name that does not exist yet in the directory `path`: `base` with its "%1" replaced by
    /// today's date, an underscore and the first free number of at least three digits
    /// ("shot_%1.png" gives "shot_20261218_001.png"). A base without "%1" is returned as it is.
    Q_INVOKABLE QString uniqueFileName(const QString &path, const QString &base) const;
};
