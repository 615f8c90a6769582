/*
 * Declares the QML-facing manager for the status bar. Objects nested in its QML element go to
 * `data`, the default property, while the three signals report the life of the helpers.
 */
#pragma once

#include <homescreen-qt5/WaylandClientExtension.h>

#include <QQmlListProperty>

class StatusBarHelper;
class StatusBarHelperManagerPrivate;

/// The status bar's attachment to the compositor's statusbar_helper_manager global: one StatusBarHelper
/// per screen while the global is bound.
class StatusBarHelperManager : public HomescreenClient::WaylandClientExtension {
    Q_OBJECT
    Q_DECLARE_PRIVATE(StatusBarHelperManager)
    Q_PROPERTY(QQmlListProperty<QObject> data READ data)
    Q_CLASSINFO("DefaultProperty", "data")

public:
    explicit StatusBarHelperManager(QObject *parent = nullptr);
    ~StatusBarHelperManager() override;

    QQmlListProperty<QObject> data();

    const struct ::wl_interface *extensionInterface() const override;
    void bind(struct ::wl_registry *registry, int id, int version) override;

signals:
    void statusBarHelperAppeared(StatusBarHelper *helper);
    void statusBarHelperRegistered(StatusBarHelper *helper);
    void statusBarHelperDisappeared(StatusBarHelper *helper);

private:
    // Q_DECLARE_PRIVATE leaves d_func() private, so the helper's private class needs this
    // friendship to reach the manager's protocol wrapper.
    friend class StatusBarHelperPrivate;
};
