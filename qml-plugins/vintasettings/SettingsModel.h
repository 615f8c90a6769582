/*
 * Declares a list model over part of the registry's tree, driven by a path and a depth. Both
 * properties share modelChanged, so a binding to either is evaluated again when the other changes.
 * The items belong to the tree, and the model holds plain pointers to them.
 */
#pragma once

#include <QAbstractListModel>
#include <QStringList>

class PluginRegistry;
class TreeItem;

/// The entries exactly `depth` levels below `path` in the entry tree, in entry order.
class SettingsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QStringList path READ path WRITE setPath NOTIFY modelChanged)
    Q_PROPERTY(int depth READ depth WRITE setDepth NOTIFY modelChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // The values start at 257, just above Qt::UserRole.
    enum Roles { ObjectRole = Qt::UserRole + 1, DepthRole, CategoryRole };

    explicit SettingsModel(QObject *parent = nullptr);
    SettingsModel(PluginRegistry *registry, QObject *parent);

    QStringList path() const { return m_path; }
    int depth() const { return m_depth; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QObject *objectAt(int index) const;
    Q_INVOKABLE QObject *objectForPath(const QString &path) const;

signals:
    void modelChanged();
    void countChanged();

public slots:
    void setPath(const QStringList &path);
    void setDepth(int depth);
    void updateItems();
    void removeDestroyedItem();

private:
    PluginRegistry *m_registry;
    // With the initial depth of 0 no level is selected, so a depth has to be set before rows
    // appear.
    int m_depth = 0;
    QStringList m_path;
    // Null until the first rebuild, and after one whose path was not found.
    TreeItem *m_topItem = nullptr;
    QList<TreeItem *> m_rows;
};
