#include "didizurodud-uz5/LauncherFolderModel.h"

#include "didizurodud-uz5/LauncherItem.h"

#include <QDir>
#include <algorithm>

LauncherFolderModel::LauncherFolderModel(QObject *parent)
    : LauncherFolderModel(QStringLiteral("/usr/share/applications"), parent)
{
}

LauncherFolderModel::LauncherFolderModel(const QString &directory, QObject *parent)
    : QObjectListModel(parent)
{
    QList<LauncherItem *> found;
    const QDir folder(directory);
    for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        auto *item = new LauncherItem(folder.absoluteFilePath(name), this);
        if (item->isValid())
            found.append(item);
        else
            delete item;
    }
    std::stable_sort(found.begin(), found.end(), [](const LauncherItem *a, const LauncherItem *b) {
        return a->title().localeAwareCompare(b->title()) < 0;
    });
    setItems(QList<QObject *>(found.begin(), found.end()));
}
