#pragma once

#include "QObjectListModel.h"

#include <QString>

/// The launcher's applications: by default one LauncherItem per valid desktop file of
/// "/usr/share/applications", ordered by title. The model owns the items it made.
class LauncherFolderModel : public QObjectListModel {
    Q_OBJECT

public:
    explicit LauncherFolderModel(QObject *parent = nullptr);
    LauncherFolderModel(const QString &directory, QObject *parent);
};
