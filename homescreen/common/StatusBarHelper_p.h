/*
 * Joins the generated protocol class and QObject in one object, so it can receive compositor
 * events through the virtual handlers and window events through eventFilter. The fields keep the
 * state of one helper, and `q` leads back to the public object whose signals announce it.
 */
#pragma once

#include "HelperBinding.h"
#include "StatusBarHelper.h"

#include "qwayland-statusbar-helper.h"

#include <QColor>
#include <QObject>

/// The helper's protocol object and state; a child of the helper.
class StatusBarHelperPrivate : public QObject, public QtWayland::statusbar_helper {
    Q_OBJECT

public:
    StatusBarHelperPrivate(StatusBarHelper *helper, StatusBarHelperManager *manager, QScreen *screen);
    ~StatusBarHelperPrivate() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void initialize();

    StatusBarHelper *q;
    StatusBarHelperManager *manager;
    HomescreenHelpers::HelperBinding binding;

    // These starting values hold until the compositor sends others.
    StatusBarHelper::ColorScheme colorScheme = StatusBarHelper::LightOnDark;
    StatusBarHelper::DisplayMode displayMode = StatusBarHelper::FillScreen;
    bool inLockScreenMode = false;
    bool backgroundGradientVisible = false;
    float backgroundOpacity = 0;
    // A default-constructed QColor is invalid, which tells "no colour" apart from black.
    QColor backgroundColor;

protected:
    void statusbar_helper_registered() override;
    void statusbar_helper_set_color_scheme(uint32_t scheme) override;
    void statusbar_helper_set_display_mode(uint32_t mode) override;
    void statusbar_helper_set_in_lock_screen_mode(uint32_t enabled) override;
    void statusbar_helper_set_background_gradient_visible(uint32_t visible) override;
    void statusbar_helper_set_background_color(const QString &color) override;
    // wl_fixed_t has 8 fractional bits, so an opacity of 0.5 arrives as 128.
    void statusbar_helper_set_background_opacity(wl_fixed_t opacity) override;
};
