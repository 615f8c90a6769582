#pragma once

class QGuiApplication;
class QQuickView;

/// The application object and Qt Quick view of a QML program.
class MDeclarativeCache {
public:
    /// The process's GUI application, made on the first call from the arguments given then.
    static QGuiApplication *qApplication(int &argc, char **argv);
    /// A new Qt Quick view; the application must exist.
    static QQuickView *qQuickView();
};
