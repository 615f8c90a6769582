#pragma once

#include <QString>

/// Closes every notification of the category that this program still shows, also those of an
/// earlier run.
void closeNotificationsOfCategory(const QString &category);
