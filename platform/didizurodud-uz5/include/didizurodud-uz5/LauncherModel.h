#pragma once

#include "QObjectListModel.h"

#include <QList>
#include <QString>
#include <QStringList>

class LauncherItem;
class QFileSystemWatcher;

/// The launcher's applications: one LauncherItem per valid desktop file of the applications folders
/// (by default the platform's standard ones, the user's writable folder first), ordered by title. A
/// file name seen in an earlier folder hides the same name in later ones. The model owns its items.
class LauncherModel : public QObjectListModel {
    Q_OBJECT

public:
    /// What a row of a launcher list is.
    enum ItemType { Application = 0, Folder = 1 };
    Q_ENUM(ItemType)
    enum InitializationMode { DeferredInitialization = 0 };

    explicit LauncherModel(QObject *parent = nullptr);
    LauncherModel(const QStringList &directories, QObject *parent);
    LauncherModel(InitializationMode mode, QObject *parent);
    ~LauncherModel() override;

    /// Fills a deferred model from the standard folders and starts following them.
    void initialize();

    /// The launcher's scope, empty for the default one.
    QString scope() const { return m_scope; }
    void setScope(const QString &scope);
    /// Desktop-file paths of the applications the launcher hides.
    QStringList hiddenApplications() const { return m_hiddenApplications; }
    void setHiddenApplications(const QStringList &paths);
    QStringList iconDirectories() const { return m_iconDirectories; }
    void setIconDirectories(const QStringList &directories);

    /// Whether the item's desktop-file path is among the hidden applications.
    bool isHidden(LauncherItem *item) const;
    /// The item of that desktop-file path, or null.
    LauncherItem *itemInModel(const QString &path) const;
    /// The row of the item whose filename() is `fileName`, or -1.
    int indexInModel(const QString &fileName) const;

    /// The item whose D-Bus service name is `service`, or null.
    Q_INVOKABLE LauncherItem *itemForService(const QString &service) const;

    /// The valid desktop files of the folders as items owned by `owner`, ordered by title.
    static QList<QObject *> readItems(const QStringList &directories, QObject *owner);

signals:
    void scopeChanged();
    void hiddenApplicationsChanged();
    void iconDirectoriesChanged();
    /// The compositor tells that an item is being launched, or that it is not after all.
    void notifyLaunching(LauncherItem *item);
    void canceledNotifyLaunching(LauncherItem *item);

private:
    void rescan();

    QStringList m_directories;
    QString m_scope;
    QStringList m_hiddenApplications;
    QStringList m_iconDirectories;
    QFileSystemWatcher *m_watcher = nullptr;
};
