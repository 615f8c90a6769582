/*
 * Declares a QML list model that keeps pointers to registry tree items and exposes favorites by
 * path and by row index. The properties choose which entries and which stored value it works with,
 * and the invokable methods read or edit the list from scripts. QQmlParserStatus brackets the
 * setup of an instance made in QML: classBegin runs before its properties are assigned,
 * componentComplete after them. Registry and dconf items are held as pointers, while the path, key
 * and filter are held as values.
 */
#pragma once

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>

class MGConfItem;
class PluginRegistry;
class QuickActionReader;
class TreeItem;

/// The entries the user pinned, stored as locations in one dconf value; with `showPotential`, every
/// entry under `path` that may be pinned.
class FavoritesModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QStringList filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool showPotential READ showPotential WRITE setShowPotential NOTIFY showPotentialChanged)
    Q_PROPERTY(QStringList path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(QString userModifiedKey READ userModifiedKey WRITE setUserModifiedKey NOTIFY userModifiedKeyChanged)
    Q_PROPERTY(bool userModified READ userModified NOTIFY userModifiedChanged)

public:
    // Counting starts above Qt::UserRole (256), so the roles are 257, 258 and 259 and cannot
    // collide with Qt's built-in ones.
    enum Roles { ObjectRole = Qt::UserRole + 1, FavoriteRole, RemoteActionRole };

    explicit FavoritesModel(QObject *parent = nullptr);
    FavoritesModel(PluginRegistry *registry, const QString &blacklistFile, QObject *parent);

    QStringList filter() const { return m_filter; }
    void setFilter(const QStringList &filter);
    bool showPotential() const { return m_showPotential; }
    void setShowPotential(bool showPotential);
    QStringList path() const { return m_path; }
    void setPath(const QStringList &path);
    QString key() const { return m_key; }
    void setKey(const QString &key);
    QString userModifiedKey() const;
    void setUserModifiedKey(const QString &key);
    bool userModified() const;

    Q_INVOKABLE bool isFavorite(const QString &path);
    Q_INVOKABLE void addFavorite(const QString &path);
    Q_INVOKABLE void removeFavorite(const QString &path);
    Q_INVOKABLE int indexOf(const QString &path) const;
    Q_INVOKABLE void move(int index, int newIndex);
    Q_INVOKABLE void triggerAction(int index);
    Q_INVOKABLE QVariantMap get(int index) const;

    // The default argument lets the count property use this as its READ accessor, which is called
    // without arguments.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The engine calls this before it assigns any property, and nothing is prepared at that point.
    void classBegin() override {}
    void componentComplete() override;

signals:
    void countChanged();
    void filterChanged();
    void showPotentialChanged();
    void pathChanged();
    void keyChanged();
    void userModifiedKeyChanged();
    void userModifiedChanged();

private slots:
    void updateItems(bool notifyChanges);
    void addItem(TreeItem *item, bool notifyChanges);
    void removeItem(int index, bool notifyChanges);
    void removeDestroyedItem();
    void favoritesUpdated();
    void resetModel();

private:
    bool matchesFilter(const TreeItem *item) const;
    void updatePotentialItems();
    void ensureFavoritesValue();
    QStringList storedFavorites() const;
    void writeFavorites(const QStringList &favorites);
    QuickActionReader *actionReader() const;

    PluginRegistry *m_registry;
    QStringList m_filter;
    TreeItem *m_rootItem = nullptr;
    MGConfItem *m_favorites = nullptr;
    MGConfItem *m_userModified = nullptr;
    // Mutable so that the const accessor actionReader() may assign it.
    mutable QuickActionReader *m_actionReader = nullptr;
    QList<TreeItem *> m_potentialItems;
    // A tree deletes its own items, so these pointers are borrowed and must be dropped when an
    // item is destroyed.
    QList<TreeItem *> m_items;
    QString m_key;
    QStringList m_path;
    QSet<QString> m_blacklist;
    bool m_completed = false;
    bool m_showPotential = false;
    bool m_updating = false;
};
