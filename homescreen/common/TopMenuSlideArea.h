#pragma once

#include "KineticSlideArea.h"

/// The top menu's slide area: the same slide, and QML can also end a press itself.
class TopMenuSlideArea : public KineticSlideArea {
    Q_OBJECT

public:
    using KineticSlideArea::KineticSlideArea;

    /// Ends the press as if the grab were lost; a grab the area holds stays with it.
    Q_INVOKABLE void release();
    /// Ends the press without `released`.
    Q_INVOKABLE void cancel();
};
