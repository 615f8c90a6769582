#pragma once

#include "LauncherGridModelItem.h"

#include <QMultiMap>
#include <QQmlParserStatus>
#include <QTimer>

class LauncherItem;
class QXmlStreamWriter;

/// The launcher model, filled only when the grid's QML component is complete.
class DeferredLauncherModel : public LauncherModel {
    Q_OBJECT

public:
    explicit DeferredLauncherModel(QObject *parent)
        : LauncherModel(DeferredInitialization, parent)
    {
    }
};

/// The launcher's grid: the root folder of the installed applications as the user arranged them,
/// kept in the applications menu file of the configuration directory and saved one second after the
/// last change. Hidden applications are not shown, but the grid remembers where each stood, writes
/// it there into the menu file and puts it back there when it is shown again.
class LauncherGridModel : public LauncherGridModelItem, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QStringList iconDirectories READ iconDirectories WRITE setIconDirectories NOTIFY iconDirectoriesChanged)
    Q_PROPERTY(QStringList hiddenApplications READ hiddenApplications WRITE setHiddenApplications NOTIFY
                   hiddenApplicationsChanged)
    Q_PROPERTY(LauncherModel *allItems READ allItems CONSTANT)

public:
    /// The levels of "Menu" that a load reads, the root's included. The launcher opens folders of
    /// the root list only, so the files it writes nest two levels; the bound leaves room for folders
    /// in folders made through QML, while keeping the writer's indentation and the walks that descend
    /// into every folder small whatever a file holds.
    static constexpr int MaxMenuDepth = 8;
    /// The largest menu file, on load as on save. The file holds a line of some fifty bytes per
    /// application, so this is room for thousands; yet every folder that a file names costs a model
    /// of its own, so that a file of nothing but empty folders costs a few hundred times its size. A
    /// larger file is not read at all, and an arrangement that would make one is not saved: a file
    /// read only in part would come back cut at the next save.
    static constexpr qint64 MaxMenuFileSize = 256 * 1024;

    explicit LauncherGridModel(QObject *parent = nullptr);

    QStringList iconDirectories() const { return m_launcherModel->iconDirectories(); }
    void setIconDirectories(const QStringList &directories) { m_launcherModel->setIconDirectories(directories); }
    QStringList hiddenApplications() const { return m_launcherModel->hiddenApplications(); }
    void setHiddenApplications(const QStringList &paths) { m_launcherModel->setHiddenApplications(paths); }
    LauncherModel *allItems() const { return m_launcherModel; }

    void classBegin() override {}
    void componentComplete() override;

    /// Moves an application or folder that a folder of the grid lists into `folder`, at `index` or
    /// at its end; false when either is null or no folder lists the item.
    Q_INVOKABLE bool moveToFolder(QObject *item, LauncherGridModelItem *folder, int index = -1);

    /// "<configuration directory>applications.menu", or "<scope>.menu" for a scoped launcher.
    QString menuFilePath() const;
    /// The place of an entry: the index alone for an empty folder key, else "<key>-<index>".
    static QString positionKey(const QString &folderKey, int index);
    /// The folder key and the index of a position key: only the last dash separates them.
    static std::pair<QString, int> splitPositionKey(const QString &key);

public slots:
    void load();
    void save();

signals:
    void iconDirectoriesChanged();
    void hiddenApplicationsChanged();
    void notifyLaunching(LauncherItem *item);
    void canceledNotifyLaunching(LauncherItem *item);
    void applicationRemoved(LauncherItem *item);

private slots:
    void scheduleSave();
    void arrangementEditedByUser();
    void appRemoved(QObject *item);
    void appAdded(QObject *item);
    void updateHiddenApplications();

private:
    LauncherGridModelItem *folderContaining(QObject *item, LauncherGridModelItem *folder = nullptr);
    LauncherGridModelItem *findTopLevelFolder(const QString &path) const;
    void writeFolder(QXmlStreamWriter &xml, LauncherGridModelItem *folder, const QString &folderKey);
    void rehomeRememberedPositions();
    void restoreShownApplications();
    void recordHiddenApplications(LauncherGridModelItem *folder, const QString &folderKey);
    void markHidden(LauncherItem *item);
    void remember(LauncherItem *item, const QString &positionKey);

    DeferredLauncherModel *m_launcherModel;
    QTimer m_saveTimer;
    bool m_loading = false;
    /// The menu file on disk was too large to read: the grid shows the default arrangement and leaves
    /// the file alone until the user changes the arrangement.
    bool m_keepingMenuFile = false;
    /// Desktop-file path of a hidden application to the position key where it stood.
    QMultiMap<QString, QString> m_rememberedPositions;
};
