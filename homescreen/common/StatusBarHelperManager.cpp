/*
 * Connects the status-bar manager to the extension base class: extensionInterface names the
 * global, bind attaches the wrapper to it, and the helper set does the per-screen work.
 */
#include "StatusBarHelperManager_p.h"

StatusBarHelperManager::StatusBarHelperManager(QObject *parent)
    : WaylandClientExtension(*new StatusBarHelperManagerPrivate, parent)
{
    d_func()->helpers.watch(this);
}

StatusBarHelperManager::~StatusBarHelperManager()
{
    Q_D(StatusBarHelperManager);
    // Done here because the object stops being a StatusBarHelperManager once this body ends.
    if (isActive())
        d->helpers.deactivate();
    d->helpers.clearData();
}

QQmlListProperty<QObject> StatusBarHelperManager::data()
{
    return d_func()->helpers.data();
}

const struct ::wl_interface *StatusBarHelperManager::extensionInterface() const
{
    return QtWayland::statusbar_helper_manager::interface();
}

void StatusBarHelperManager::bind(struct ::wl_registry *registry, int id, int version)
{
    d_func()->wrapper.init(registry, id, version);
}
