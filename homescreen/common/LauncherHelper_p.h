/*
 * One object is both the receiver of protocol events and the store that the public getters read.
 * It also filters the bound window's events, since the protocol object can be made only once a
 * surface exists.
 */
#pragma once

#include "HelperBinding.h"

#include "qwayland-launcher-helper.h"

#include <QObject>

class LauncherHelper;
class LauncherHelperManager;

/// The helper's protocol object and state; a child of the helper.
class LauncherHelperPrivate : public QObject, public QtWayland::launcher_helper {
    Q_OBJECT

public:
    LauncherHelperPrivate(LauncherHelper *helper, LauncherHelperManager *manager, QScreen *screen);
    ~LauncherHelperPrivate() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    // May run more than once; each run with a target replaces the protocol object.
    void initialize();
    bool isReady() const { return binding.isReady(isInitialized()); }

    LauncherHelper *q;
    LauncherHelperManager *manager;
    HomescreenHelpers::HelperBinding binding;

    // These mirror the compositor and are written only by the event handlers below.
    float layerProgress = 0;
    float barLayerProgress = 0;
    bool rotateAnimationRunning = false;
    bool openGestureActive = false;
    float softkeysPanelHeight = 0;

    bool pendingExposed = false;
    // A separate flag is needed because false is itself a value to send; likewise 0 for the
    // progress.
    bool hasPendingExposed = false;
    float pendingLayerProgress = 0;
    bool hasPendingLayerProgress = false;

protected:
    void launcher_helper_registered() override;
    void launcher_helper_set_layer_progress(wl_fixed_t progress) override;
    void launcher_helper_set_bar_layer_progress(wl_fixed_t progress) override;
    void launcher_helper_set_rotate_animation_running(uint32_t running) override;
    void launcher_helper_set_open_gesture_active(uint32_t active) override;
    void launcher_helper_set_softkeys_panel_height(wl_fixed_t height) override;
};
