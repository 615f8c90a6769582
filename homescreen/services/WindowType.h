#pragma once

#include <QObject>

/// The kinds of windows the home screen stacks; QML reads the values, never makes one.
class WindowType : public QObject {
    Q_OBJECT
public:
    enum Type { Internal = 0, Application = 1, Dialog = 2, Alarm = 3, Camera = 4, Wallpaper = 5, Keyboard = 6 };
    Q_ENUM(Type)

    using QObject::QObject;
};
