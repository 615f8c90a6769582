#pragma once

#include <QMap>
#include <QStringList>
#include <functional>

namespace Core {

/// The user's default-handler file "mimeapps.list". Reading takes the "type=a.desktop;b.desktop" lines
/// of "[Default Applications]" only; the edits touch only those lines, keep everything else as
/// written, put that group first and replace the file in one rename.
class MimeappsList {
public:
    explicit MimeappsList(const QString &path);

    /// "mimeapps.list" in the user's configuration directory; empty when there is none.
    static QString userFilePath();

    const QString &path() const { return m_path; }
    /// Each type's desktop-file names in file order, without repeats; empty when the file is missing.
    QMap<QString, QStringList> readEntries() const;
    /// Makes the file the type's only default.
    void setDefault(const QString &mimeType, const QString &desktopFileName) const;
    /// Takes the file out of the types' default lines; a line left without a name goes.
    void removeDefault(const QStringList &mimeTypes, const QString &desktopFileName) const;

private:
    using Edit = std::function<void(QStringList &defaultGroupLines)>;
    void rewrite(const Edit &edit) const;

    QString m_path;
};

} // namespace Core
