#pragma once

#include <QSet>
#include <QString>

/// Entry paths that may never be favourites as pages or actions, nor stay masked once the masked
/// settings change.
QSet<QString>
loadFavoritesBlacklist(const QString &file = QStringLiteral("/usr/share/vinta-settings/favorites-blacklist.json"));
