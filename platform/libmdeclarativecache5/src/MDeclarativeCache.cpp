/*
 * Hands out the process's GUI application, reusing one that already exists, and makes a new view
 * on each call.
 */
#include "mdeclarativecache5/MDeclarativeCache.h"

#include <QGuiApplication>
#include <QQuickView>

QGuiApplication *MDeclarativeCache::qApplication(int &argc, char **argv)
{
    if (auto *existing = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return existing;
    return new QGuiApplication(argc, argv);
}

QQuickView *MDeclarativeCache::qQuickView()
{
    return new QQuickView;
}
