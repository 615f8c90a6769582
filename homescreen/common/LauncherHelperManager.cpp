/*
 * Ties the extension's activity to the helper set and the registry's global to the generated
 * wrapper.
 */
#include "LauncherHelperManager_p.h"

LauncherHelperManager::LauncherHelperManager(QObject *parent)
    : WaylandClientExtension(*new LauncherHelperManagerPrivate, parent)
{
    d_func()->helpers.watch(this);
}

LauncherHelperManager::~LauncherHelperManager()
{
    Q_D(LauncherHelperManager);
    // Done here, while the manager is still whole, because each helper's removal emits a signal of
    // the manager.
    if (isActive())
        d->helpers.deactivate();
    d->helpers.clearData();
}

QQmlListProperty<QObject> LauncherHelperManager::data()
{
    return d_func()->helpers.data();
}

const struct ::wl_interface *LauncherHelperManager::extensionInterface() const
{
    return QtWayland::launcher_helper_manager::interface();
}

void LauncherHelperManager::bind(struct ::wl_registry *registry, int id, int version)
{
    d_func()->wrapper.init(registry, id, version);
}
