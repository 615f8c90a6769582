/*
 * Declares the QML-facing side of the top menu. Compositor state comes out as read-only
 * properties, and one-time events come out as the signals setOpen and lockCodeEntryClosed, which
 * have no property behind them. The invokable methods go the other way, towards the compositor,
 * and take effect only once bindWindow has led to a ready protocol object.
 */
#pragma once

#include <QObject>

class QScreen;
class QWindow;
class TopMenuHelperManager;
class TopMenuHelperPrivate;

namespace HomescreenHelpers {
// Declared here so that the friend declaration below can name the template without including its
// header.
template <typename Manager, typename Helper>
class HelperSet;
}

/// The top-menu window's link with the compositor on one screen: the compositor opens, closes and
/// aligns the menu; the menu reports unlock requests, exposure, its clock area, its layer progress
/// and launched applications.
class TopMenuHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QScreen *screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QWindow *bindedWindow READ bindedWindow NOTIFY bindedWindowChanged)
    Q_PROPERTY(bool registered READ isRegistered NOTIFY registeredChanged)
    Q_PROPERTY(float layerProgress READ layerProgress NOTIFY layerProgressChanged)
    Q_PROPERTY(bool openGestureActive READ openGestureActive NOTIFY openGestureActiveChanged)
    Q_PROPERTY(Qt::ScreenOrientation topmostWindowOrientation READ topmostWindowOrientation NOTIFY
                   topmostWindowOrientationChanged)
    Q_PROPERTY(HAlignment horizontalAlignment READ horizontalAlignment NOTIFY horizontalAlignmentChanged)
    Q_PROPERTY(float softkeysPanelHeight READ softkeysPanelHeight NOTIFY softkeysPanelHeightChanged)

public:
    // The same numbers as Qt::AlignLeft, Qt::AlignRight and Qt::AlignHCenter; they are not the
    // values sent by the compositor.
    enum HAlignment { AlignLeft = 1, AlignRight = 2, AlignHCenter = 4 };
    Q_ENUM(HAlignment)
    /// The protocol's values of set_horizontal_alignment.
    enum HorizontalAlignment { Left = 0, Center = 1, Right = 2 };
    Q_ENUM(HorizontalAlignment)

    ~TopMenuHelper() override;

    QScreen *screen() const;
    QWindow *bindedWindow() const;
    bool isRegistered() const;
    float layerProgress() const;
    bool openGestureActive() const;
    Qt::ScreenOrientation topmostWindowOrientation() const;
    HAlignment horizontalAlignment() const;
    float softkeysPanelHeight() const;

    Q_INVOKABLE void bindWindow(QWindow *window);
    // Ignored while the helper is not ready.
    Q_INVOKABLE void unlock();
    // This and the next two setters may be called at any time: before the helper is ready, the
    // latest value is kept and sent when the protocol object is created.
    Q_INVOKABLE void setExposed(bool exposed);
    Q_INVOKABLE void setClockAreaBaseHeight(float clockAreaBaseHeight);
    Q_INVOKABLE void setCurrentLayerProgress(float currentLayerProgress);
    // Needs a ready helper and version 3 of the protocol object; otherwise nothing is sent.
    Q_INVOKABLE void applicationLaunched();

signals:
    void screenChanged();
    void bindedWindowChanged();
    void registeredChanged();
    void layerProgressChanged();
    void openGestureActiveChanged();
    void topmostWindowOrientationChanged();
    void horizontalAlignmentChanged();
    void softkeysPanelHeightChanged();
    void lockCodeEntryClosed();
    // Asks the menu to open or close; the menu has to act on it, as this class keeps no open
    // state.
    void setOpen(bool open, bool force);

private:
    template <typename Manager, typename Helper>
    friend class HomescreenHelpers::HelperSet;
    friend class TopMenuHelperPrivate;

    // Private, so that code outside the friends above cannot create a helper.
    TopMenuHelper(QScreen *screen, TopMenuHelperManager *manager);

    TopMenuHelperPrivate *d;
};
