#include "didizurodud-uz5/LauncherModel.h"

#include "didizurodud-uz5/LauncherItem.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

LauncherModel::LauncherModel(QObject *parent)
    : LauncherModel(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), parent)
{
}

LauncherModel::LauncherModel(const QStringList &directories, QObject *parent)
    : QObjectListModel(parent)
{
    setItems(readItems(directories, this));
}

LauncherItem *LauncherModel::itemForService(const QString &service) const
{
    if (service.isEmpty())
        return nullptr;
    for (int row = 0; row < rowCount(); ++row) {
        auto *item = qobject_cast<LauncherItem *>(get(row));
        if (item && item->dBusServiceName() == service)
            return item;
    }
    return nullptr;
}

QList<QObject *> LauncherModel::readItems(const QStringList &directories, QObject *owner)
{
    QList<LauncherItem *> found;
    QSet<QString> seen;
    for (const QString &directory : directories) {
        const QDir folder(directory);
        for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
            if (seen.contains(name))
                continue;
            seen.insert(name);
            auto *item = new LauncherItem(folder.absoluteFilePath(name), owner);
            if (item->isValid())
                found.append(item);
            else
                delete item;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const LauncherItem *a, const LauncherItem *b) {
        return a->title().localeAwareCompare(b->title()) < 0;
    });
    return QList<QObject *>(found.begin(), found.end());
}
