/*
 * Holds the manager's protocol wrapper, from which helpers request their protocol objects, and the
 * helper set.
 */
#pragma once

#include "HelperSet.h"
#include "TopMenuHelper.h"
#include "TopMenuHelperManager.h"

#include "qwayland-topmenu-helper.h"

#include <homescreen-qt5/WaylandClientExtension_p.h>

class TopMenuHelperManagerPrivate : public HomescreenClient::WaylandClientExtensionPrivate {
    Q_DECLARE_PUBLIC(TopMenuHelperManager)

public:
    QtWayland::topmenu_helper_manager wrapper;
    /* The order is appeared, registered, disappeared; the compiler cannot catch a swap, as the
       types are equal. */
    HomescreenHelpers::HelperSet<TopMenuHelperManager, TopMenuHelper> helpers{
        &TopMenuHelperManager::topMenuHelperAppeared, &TopMenuHelperManager::topMenuHelperRegistered,
        &TopMenuHelperManager::topMenuHelperDisappeared};
};
