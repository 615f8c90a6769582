#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

class MGConfItem;
class QTranslator;
class TreeItem;

/// The process-wide tree of settings entries read from the entry files, kept current while files
/// come and go and while the masked settings change.
class PluginRegistry : public QObject {
    Q_OBJECT

public:
    struct Locations {
        QString entriesDirectory = QStringLiteral("/usr/share/vinta-settings/entries");
        QString favoritesBlacklist = QStringLiteral("/usr/share/vinta-settings/favorites-blacklist.json");
        QString translationsDirectory = QStringLiteral("/usr/share/translations/");
    };

    /// Reads the tree at once; rescans `debounceMs` after the last change of the entries folder.
    explicit PluginRegistry(const Locations &locations, int debounceMs = 2000, QObject *parent = nullptr);
    ~PluginRegistry() override;

    /// The registry over the system's folders, made on first use.
    static PluginRegistry *instance();

    /// The item at the path below the root; the root for an empty path; null when absent.
    TreeItem *getItem(const QStringList &path) const;
    const Locations &locations() const { return m_locations; }

signals:
    void contentChanged();

public slots:
    void monitoredDirectoryChanged();
    void maskedSettingsChanged();

private:
    void addEntriesForFile(const QString &fileName);
    void removeEntriesForFile(const QString &fileName);
    void loadTranslationCatalog(const QString &catalog);
    void dumpTree(const TreeItem *item, int level) const;

    Locations m_locations;
    QStringList m_loadedFiles;
    QFileSystemWatcher *m_watcher;
    TreeItem *m_root;
    QHash<QString, QTranslator *> m_translators;
    MGConfItem *m_maskedSettings;
    QStringList m_maskedPaths;
    QMap<QString, QString> m_maskedRecords;
    QTimer *m_reloadTimer;
    QSet<QString> m_favoritesBlacklist;
};
