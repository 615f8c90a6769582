/*
 * QML creates the manager and places child objects in it through the default property; helpers
 * then come and go with the global and the screens, announced by the three signals.
 */
#pragma once

#include <homescreen-qt5/WaylandClientExtension.h>

#include <QQmlListProperty>

class LauncherHelper;
class LauncherHelperManagerPrivate;

/// The launcher's attachment to the compositor's launcher_helper_manager global: one LauncherHelper
/// per screen while the global is bound.
class LauncherHelperManager : public HomescreenClient::WaylandClientExtension {
    Q_OBJECT
    Q_DECLARE_PRIVATE(LauncherHelperManager)
    Q_PROPERTY(QQmlListProperty<QObject> data READ data)
    Q_CLASSINFO("DefaultProperty", "data")

public:
    explicit LauncherHelperManager(QObject *parent = nullptr);
    ~LauncherHelperManager() override;

    QQmlListProperty<QObject> data();

    const struct ::wl_interface *extensionInterface() const override;
    void bind(struct ::wl_registry *registry, int id, int version) override;

signals:
    // Emitted right after creation, before the helper is registered, so a handler can bind its
    // window here.
    void launcherHelperAppeared(LauncherHelper *helper);
    void launcherHelperRegistered(LauncherHelper *helper);
    // The helper is still valid during this signal; its deletion is deferred to the event loop.
    void launcherHelperDisappeared(LauncherHelper *helper);

private:
    friend class LauncherHelperPrivate;
};
