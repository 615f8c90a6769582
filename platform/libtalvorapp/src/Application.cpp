#include "talvorapp/Application.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickView>
#include <QStandardPaths>

namespace Talvor::Application {

QGuiApplication *application(int &argc, char **argv)
{
    if (auto *existing = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return existing;
    return new QGuiApplication(argc, argv);
}

QQuickView *createView()
{
    auto *view = new QQuickView;
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    return view;
}

QUrl pathTo(const QString &path)
{
    const QString relative = QCoreApplication::applicationName() + QLatin1Char('/') + path;
    for (const QString &directory : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString candidate = directory + QLatin1Char('/') + relative;
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(candidate);
    }
    return QUrl::fromLocalFile(QStringLiteral("/usr/share/") + relative);
}

} // namespace Talvor::Application
