/*
 * Joins the generated protocol wrapper with the set of helpers made through it.
 */
#pragma once

#include "HelperSet.h"
#include "LauncherHelper.h"
#include "LauncherHelperManager.h"

#include "qwayland-launcher-helper.h"

#include <homescreen-qt5/WaylandClientExtension_p.h>

class LauncherHelperManagerPrivate : public HomescreenClient::WaylandClientExtensionPrivate {
    Q_DECLARE_PUBLIC(LauncherHelperManager)

public:
    QtWayland::launcher_helper_manager wrapper;
    /* The order must be appeared, registered, disappeared: all three share one type, so the
       compiler would accept a swap. */
    HomescreenHelpers::HelperSet<LauncherHelperManager, LauncherHelper> helpers{
        &LauncherHelperManager::launcherHelperAppeared, &LauncherHelperManager::launcherHelperRegistered,
        &LauncherHelperManager::launcherHelperDisappeared};
};
