/*
 * Declares the QML-facing manager for the top menu. Its signals follow a helper from appearing
 * through registration to disappearing, and objects nested in its QML element go to `data`, the
 * default property.
 */
#pragma once

#include <homescreen-qt5/WaylandClientExtension.h>

#include <QQmlListProperty>

class TopMenuHelper;
class TopMenuHelperManagerPrivate;

/// The top menu's attachment to the compositor's topmenu_helper_manager global: one TopMenuHelper
/// per screen while the global is bound.
class TopMenuHelperManager : public HomescreenClient::WaylandClientExtension {
    Q_OBJECT
    Q_DECLARE_PRIVATE(TopMenuHelperManager)
    Q_PROPERTY(QQmlListProperty<QObject> data READ data)
    Q_CLASSINFO("DefaultProperty", "data")

public:
    explicit TopMenuHelperManager(QObject *parent = nullptr);
    ~TopMenuHelperManager() override;

    QQmlListProperty<QObject> data();

    const struct ::wl_interface *extensionInterface() const override;
    void bind(struct ::wl_registry *registry, int id, int version) override;

signals:
    void topMenuHelperAppeared(TopMenuHelper *helper);
    void topMenuHelperRegistered(TopMenuHelper *helper);
    void topMenuHelperDisappeared(TopMenuHelper *helper);

private:
    // Lets the helper's private class call the private d_func() and request its protocol object
    // from the wrapper.
    friend class TopMenuHelperPrivate;
};
