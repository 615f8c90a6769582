/*
 * Holds the manager's protocol wrapper and its set of per-screen helpers.
 */
#pragma once

#include "HelperSet.h"
#include "StatusBarHelper.h"
#include "StatusBarHelperManager.h"

#include "qwayland-statusbar-helper.h"

#include <homescreen-qt5/WaylandClientExtension_p.h>

class StatusBarHelperManagerPrivate : public HomescreenClient::WaylandClientExtensionPrivate {
    Q_DECLARE_PUBLIC(StatusBarHelperManager)

public:
    QtWayland::statusbar_helper_manager wrapper;
    /* The signals are given as appeared, registered, disappeared; all three have the same type, so
       a swapped pair would still compile. */
    HomescreenHelpers::HelperSet<StatusBarHelperManager, StatusBarHelper> helpers{
        &StatusBarHelperManager::statusBarHelperAppeared, &StatusBarHelperManager::statusBarHelperRegistered,
        &StatusBarHelperManager::statusBarHelperDisappeared};
};
