#pragma once

#include "QObjectListModel.h"

#include <QList>
#include <QString>
#include <QStringList>

class LauncherItem;

/// The launcher's applications: one LauncherItem per valid desktop file of the applications folders
/// (by default the platform's standard ones, the user's writable folder first), ordered by title. A
/// file name seen in an earlier folder hides the same name in later ones. The model owns its items.
class LauncherModel : public QObjectListModel {
    Q_OBJECT

public:
    explicit LauncherModel(QObject *parent = nullptr);
    LauncherModel(const QStringList &directories, QObject *parent);

    /// The item whose D-Bus service name is `service`, or null.
    Q_INVOKABLE LauncherItem *itemForService(const QString &service) const;

    /// The valid desktop files of the folders as items owned by `owner`, ordered by title.
    static QList<QObject *> readItems(const QStringList &directories, QObject *owner);
};
