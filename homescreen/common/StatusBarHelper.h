/*
 * Exposes to QML what the compositor says about the look of the status bar. A window is handed
 * over with bindWindow; the values then reach QML as read-only properties with change signals,
 * since there are no setters. State and protocol handling live behind the `d` pointer, which keeps
 * the generated Wayland headers out of this one.
 */
#pragma once

#include <QColor>
#include <QObject>

class QScreen;
class QWindow;
class StatusBarHelperManager;
class StatusBarHelperPrivate;

namespace HomescreenHelpers {
template <typename Manager, typename Helper>
class HelperSet;
}

/// The status-bar window's link with the compositor on one screen: mirrors how the compositor wants
/// the status bar to look.
class StatusBarHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QScreen *screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QWindow *bindedWindow READ bindedWindow NOTIFY bindedWindowChanged)
    Q_PROPERTY(ColorScheme colorScheme READ colorScheme NOTIFY colorSchemeChanged)
    Q_PROPERTY(DisplayMode displayMode READ displayMode NOTIFY displayModeChanged)
    Q_PROPERTY(bool inLockScreenMode READ inLockScreenMode NOTIFY inLockScreenModeChanged)
    Q_PROPERTY(bool registered READ isRegistered NOTIFY registeredChanged)
    Q_PROPERTY(bool backgroundGradientVisible READ backgroundGradientVisible NOTIFY backgroundGradientVisibleChanged)
    Q_PROPERTY(float backgroundOpacity READ backgroundOpacity NOTIFY backgroundOpacityChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(bool hasBackgroundColor READ hasBackgroundColor NOTIFY backgroundColorChanged)

public:
    enum ColorScheme { LightOnDark = 0, DarkOnLight = 1, DefaultColorScheme = 9 };
    // Q_ENUM makes the names usable from QML and printable by qDebug.
    Q_ENUM(ColorScheme)
    enum DisplayMode { FullPortrait = 0, FillScreen = 1, SafeZone = 2, DefaultDisplayMode = 9 };
    Q_ENUM(DisplayMode)

    ~StatusBarHelper() override;

    QScreen *screen() const;
    QWindow *bindedWindow() const;
    ColorScheme colorScheme() const;
    DisplayMode displayMode() const;
    bool inLockScreenMode() const;
    bool isRegistered() const;
    bool backgroundGradientVisible() const;
    float backgroundOpacity() const;
    QColor backgroundColor() const;
    // Has no signal of its own: its property notifies through backgroundColorChanged, so that
    // signal must also cover a change between having a colour and having none.
    bool hasBackgroundColor() const;

    Q_INVOKABLE void bindWindow(QWindow *window);

signals:
    void screenChanged();
    void bindedWindowChanged();
    void registeredChanged();
    void colorSchemeChanged();
    void displayModeChanged();
    void inLockScreenModeChanged();
    void backgroundGradientVisibleChanged();
    void backgroundOpacityChanged();
    void backgroundColorChanged();

private:
    // The constructor is private, so HelperSet needs this friendship to be able to create helpers.
    template <typename Manager, typename Helper>
    friend class HomescreenHelpers::HelperSet;
    friend class StatusBarHelperPrivate;

    StatusBarHelper(QScreen *screen, StatusBarHelperManager *manager);

    StatusBarHelperPrivate *d;
};
