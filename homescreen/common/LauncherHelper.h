/*
 * Offers QML read-only properties that follow compositor events, and invokable methods for the way
 * back. All state sits behind `d`, which keeps the generated protocol header out of this one.
 * Instances come from the manager's helper set, not from QML.
 */
#pragma once

#include <QObject>
#include <QString>

class LauncherHelperManager;
class LauncherHelperPrivate;
class QScreen;
class QWindow;

namespace HomescreenHelpers {
// Declared here so that the friend declaration below needs no include of the template's header.
template <typename Manager, typename Helper>
class HelperSet;
}

/// The launcher window's link with the compositor on one screen: mirrors the compositor's layer
/// state and reports exposure, layer progress and launched applications.
class LauncherHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QScreen *screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QWindow *bindedWindow READ bindedWindow NOTIFY bindedWindowChanged)
    Q_PROPERTY(bool registered READ isRegistered NOTIFY registeredChanged)
    Q_PROPERTY(float layerProgress READ layerProgress NOTIFY layerProgressChanged)
    Q_PROPERTY(float barLayerProgress READ barLayerProgress NOTIFY barLayerProgressChanged)
    Q_PROPERTY(bool rotateAnimationRunning READ rotateAnimationRunning NOTIFY rotateAnimationRunningChanged)
    Q_PROPERTY(bool openGestureActive READ openGestureActive NOTIFY openGestureActiveChanged)
    Q_PROPERTY(float softkeysPanelHeight READ softkeysPanelHeight NOTIFY softkeysPanelHeightChanged)

public:
    ~LauncherHelper() override;

    QScreen *screen() const;
    QWindow *bindedWindow() const;
    // Turns true with the compositor's registered event, not with bindWindow.
    bool isRegistered() const;
    float layerProgress() const;
    float barLayerProgress() const;
    bool rotateAnimationRunning() const;
    bool openGestureActive() const;
    float softkeysPanelHeight() const;

    // The window may still lack a surface; the link is then made when the surface is created.
    Q_INVOKABLE void bindWindow(QWindow *window);
    // Before the helper is ready the last value is held and sent later; the same goes for
    // setCurrentLayerProgress.
    Q_INVOKABLE void setExposed(bool exposed);
    Q_INVOKABLE void setCurrentLayerProgress(float currentLayerProgress);
    // Has no effect until the helper is ready, or if the window has no Wayland surface.
    Q_INVOKABLE void applicationLaunched(const QString &appId, float launcher_item_x, float launcher_item_y,
                                         float launcher_item_width, float launcher_item_height, QWindow *window);

signals:
    void screenChanged();
    void bindedWindowChanged();
    void registeredChanged();
    void layerProgressChanged();
    void barLayerProgressChanged();
    void rotateAnimationRunningChanged();
    void openGestureActiveChanged();
    void softkeysPanelHeightChanged();

private:
    // The constructor is private, and HelperSet is what creates the helpers.
    template <typename Manager, typename Helper>
    friend class HomescreenHelpers::HelperSet;
    friend class LauncherHelperPrivate;

    LauncherHelper(QScreen *screen, LauncherHelperManager *manager);

    // Owned through QObject parentage: it is deleted by the QObject base, after this class's own
    // destructor has run.
    LauncherHelperPrivate *d;
};
