#pragma once

#include "didizurodud-uz5/QObjectListModel.h"

#include <QFileSystemWatcher>
#include <QStringList>

/// Launcher items of a chosen list of desktop files, in the list's order. Files that do not exist are
/// left out; a file that vanishes later leaves the list, and filePathsChanged() tells of it. The
/// items are children of the model.
class LauncherWatcherModel : public QObjectListModel {
    Q_OBJECT
    Q_PROPERTY(QStringList filePaths READ filePaths WRITE setFilePaths NOTIFY filePathsChanged)

public:
    explicit LauncherWatcherModel(QObject *parent = nullptr);

    QStringList filePaths() const;
    /// Shows these files; filePathsChanged() follows when the shown list differs.
    void setFilePaths(const QStringList &paths);

signals:
    void filePathsChanged();

private:
    void fileChanged(const QString &path);
    void clearItems();

    QFileSystemWatcher m_watcher;
};
