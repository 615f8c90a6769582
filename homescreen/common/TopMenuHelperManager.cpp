/*
 * Connects the top-menu manager to the extension base class and leaves the per-screen helpers to
 * the helper set.
 */
#include "TopMenuHelperManager_p.h"

TopMenuHelperManager::TopMenuHelperManager(QObject *parent)
    : WaylandClientExtension(*new TopMenuHelperManagerPrivate, parent)
{
    d_func()->helpers.watch(this);
}

TopMenuHelperManager::~TopMenuHelperManager()
{
    Q_D(TopMenuHelperManager);
    // Helpers are withdrawn before the data is cleared, and only if the global is still bound.
    if (isActive())
        d->helpers.deactivate();
    d->helpers.clearData();
}

QQmlListProperty<QObject> TopMenuHelperManager::data()
{
    return d_func()->helpers.data();
}

const struct ::wl_interface *TopMenuHelperManager::extensionInterface() const
{
    return QtWayland::topmenu_helper_manager::interface();
}

void TopMenuHelperManager::bind(struct ::wl_registry *registry, int id, int version)
{
    // The version bound here also becomes that of each helper object requested through the
    // wrapper.
    d_func()->wrapper.init(registry, id, version);
}
