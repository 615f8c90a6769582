#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class MDesktopEntryPrivate;

/// A desktop file read for Qt code; the rules are those of AppCard::ManifestEntry (platform/README.md).
class MDesktopEntry {
public:
    explicit MDesktopEntry(const QString &fileName);
    MDesktopEntry(const MDesktopEntry &) = delete;
    MDesktopEntry &operator=(const MDesktopEntry &) = delete;
    virtual ~MDesktopEntry();

    /// False when the file could not be read as a desktop entry; every accessor is then empty.
    bool isValid() const;
    /// The file name the entry was made from, as given.
    QString fileName() const;
    /// "Type" of the main group ("Application", "Link", ...).
    QString type() const;
    QStringList groups() const;
    /// A bare key is read from "Desktop Entry"; "Group/Key" reads Key of Group.
    QString value(const QString &key) const;
    QString value(const QString &group, const QString &key) const;
    /// Whether Group has the key Key (with any value, an empty one included).
    bool contains(const QString &group, const QString &key) const;
    QStringList stringListValue(const QString &group, const QString &key) const;

    /// "Name" in the user's language when the file has a translation for it.
    QString name() const;
    QString icon() const;
    QString exec() const;
    QStringList mimeType() const;
    bool supportMimeParents() const;
    /// "NoDisplay" set to true: the entry is not to be shown in menus and lists.
    bool noDisplay() const;
    QString xBelvoService() const;
    QString appOrgname() const;
    QString appName() const;

private:
    std::unique_ptr<MDesktopEntryPrivate> d;
};
