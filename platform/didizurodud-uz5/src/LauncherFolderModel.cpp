/*
 * Fills the list once, during construction, with the items LauncherModel::readItems() makes for
 * one directory; nothing here follows later changes.
 */
#include "didizurodud-uz5/LauncherFolderModel.h"

#include "didizurodud-uz5/LauncherModel.h"

LauncherFolderModel::LauncherFolderModel(QObject *parent)
    : LauncherFolderModel(QStringLiteral("/usr/share/applications"), parent)
{
}

LauncherFolderModel::LauncherFolderModel(const QString &directory, QObject *parent)
    : QObjectListModel(parent)
{
    setItems(LauncherModel::readItems({directory}, this));
}
