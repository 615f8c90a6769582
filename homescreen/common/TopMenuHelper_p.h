/*
 * Keeps everything one top-menu helper knows: the link to window and screen, the last state from
 * the compositor, and values waiting to be sent. It is a QObject to filter window events and a
 * generated protocol class to receive compositor events.
 */
#pragma once

#include "HelperBinding.h"
#include "TopMenuHelper.h"

#include "qwayland-topmenu-helper.h"

#include <QObject>

/// The helper's protocol object and state; a child of the helper.
class TopMenuHelperPrivate : public QObject, public QtWayland::topmenu_helper {
    Q_OBJECT

public:
    TopMenuHelperPrivate(TopMenuHelper *helper, TopMenuHelperManager *manager, QScreen *screen);
    ~TopMenuHelperPrivate() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void initialize();
    // Requests may be sent only when this is true; the binding combines its own state with whether
    // the protocol object exists.
    bool isReady() const { return binding.isReady(isInitialized()); }

    TopMenuHelper *q;
    TopMenuHelperManager *manager;
    HomescreenHelpers::HelperBinding binding;

    float layerProgress = 0;
    bool openGestureActive = false;
    // Set by a change of openGestureActive and used up by the next progress event.
    bool forceLayerProgress = false;
    Qt::ScreenOrientation topmostWindowOrientation = Qt::PortraitOrientation;
    TopMenuHelper::HAlignment horizontalAlignment = TopMenuHelper::AlignHCenter;
    float softkeysPanelHeight = 0;

    // Each waiting value has its own flag, because false and 0 are valid values and cannot mean
    // "nothing waiting".
    bool pendingExposed = false;
    bool hasPendingExposed = false;
    float pendingClockAreaBaseHeight = 0;
    bool hasPendingClockAreaBaseHeight = false;
    float pendingLayerProgress = 0;
    bool hasPendingLayerProgress = false;

protected:
    void topmenu_helper_registered() override;
    void topmenu_helper_set_layer_progress(wl_fixed_t progress) override;
    void topmenu_helper_set_open(uint32_t open, uint32_t force) override;
    void topmenu_helper_set_open_gesture_active(uint32_t active) override;
    void topmenu_helper_set_topmost_window_orientation(uint32_t orientation) override;
    void topmenu_helper_lock_code_entry_closed() override;
    void topmenu_helper_set_horizontal_alignment(uint32_t alignment) override;
    void topmenu_helper_set_softkeys_panel_height(wl_fixed_t height) override;
};
