#pragma once

#include <QObject>
#include <QString>
#include <didizurodud-uz5/LauncherModel.h>
#include <didizurodud-uz5/QObjectListModel.h>

/// One folder of the launcher grid: its applications (owned by the launcher model) and sub-folders in
/// display order, its title and its icon, which is kept in a key file of its own in the configuration
/// directory. Every change of the arrangement is announced by saveNeeded, and one that the user made
/// (a folder made, removed, renamed or given an icon) also by arrangementEdited.
class LauncherGridModelItem : public QObjectListModel {
    Q_OBJECT
    Q_PROPERTY(LauncherModel::ItemType type READ type CONSTANT)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString iconId READ iconId WRITE setIconId NOTIFY iconIdChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(int updatingProgress READ updatingProgress NOTIFY updatingProgressChanged)
    Q_PROPERTY(LauncherGridModelItem *parentFolder READ parentFolder NOTIFY parentFolderChanged)

public:
    explicit LauncherGridModelItem(QObject *parent = nullptr);

    /// "<writable configuration location>/glimmark/", where folder key files and menu files live.
    static QString configurationDirectory();

    LauncherModel::ItemType type() const { return LauncherModel::Folder; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString iconId() const { return m_iconId; }
    /// Stores the icon and writes it to the folder's key file, made on first use.
    void setIconId(const QString &iconId);
    bool isUpdating() const;
    int updatingProgress() const;
    LauncherGridModelItem *parentFolder() const { return m_parentFolder; }
    void setParentFolder(LauncherGridModelItem *folder);
    QString directoryFile() const { return m_directoryFile; }

    /// A new folder at `index` holding what stood there; null when the index is outside the list.
    Q_INVOKABLE LauncherGridModelItem *createFolder(int index, const QString &name);
    /// Takes the folder out of its parent, deletes its key file and the folder itself (later).
    Q_INVOKABLE void destroyFolder();

    /// Takes the icon from a key file; a relative path lies in the configuration directory.
    void loadDirectoryFile(const QString &path);
    /// Empties the folder and its sub-folders, which are deleted.
    void clearFolder();

signals:
    void titleChanged();
    void iconIdChanged();
    void isUpdatingChanged();
    void updatingProgressChanged();
    void parentFolderChanged();
    void directoryFileChanged();
    void saveNeeded();
    void arrangementEdited();

private slots:
    void handleAdded(QObject *item);
    void handleRemoved(QObject *item);

private:
    void saveDirectoryFile();
    /// Forwards (or stops forwarding) the update and save signals of a listed object.
    void follow(QObject *item, bool connected);

    QString m_title;
    QString m_iconId = QStringLiteral("icon-launcher-folder-01");
    QString m_directoryFile;
    LauncherGridModelItem *m_parentFolder = nullptr;
};
