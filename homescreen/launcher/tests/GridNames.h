#pragma once

#include "LauncherGridModelItem.h"

#include <QStringList>
#include <didizurodud-uz5/LauncherItem.h>

/// How a test names an entry of the grid: an application by its title, a folder as "[title]".
inline QString gridEntryName(QObject *object)
{
    if (auto *item = qobject_cast<LauncherItem *>(object))
        return item->title();
    if (auto *folder = qobject_cast<LauncherGridModelItem *>(object))
        return '[' + folder->title() + ']';
    return {};
}

/// The names of what a folder lists, in order.
inline QStringList gridNames(const LauncherGridModelItem &folder)
{
    QStringList names;
    for (QObject *object : folder.getList())
        names.append(gridEntryName(object));
    return names;
}
