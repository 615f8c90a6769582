#pragma once

#include <QString>
#include <QUrl>

class QGuiApplication;
class QQuickView;

/// The platform's application helpers for full-screen Qt Quick programs.
namespace Talvor::Application {

/// The process's GUI application object, created on the first call (later calls return it).
QGuiApplication *application(int &argc, char **argv);

/// A new view for a scene, resizing the scene to the view; not shown yet. The caller owns it.
QQuickView *createView();

/// The URL of "<application name>/<path>" in the first XDG data directory that holds it, else of
/// that path under /usr/share.
QUrl pathTo(const QString &path);

} // namespace Talvor::Application
