/*
 * Saves pictures of a window item as files and offers the best one as a URL. The application id
 * and orientation select two paths, one for the current orientation class and one for the other,
 * whose existence is remembered in flags. updateCache() starts an asynchronous capture, and
 * writeImage() stores it and corrects the flag.
 */
#include "WindowCache.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItemGrabResult>
#include <QStandardPaths>

WindowCache::WindowCache(QObject *parent)
    : QObject(parent)
{
}

WindowCache::~WindowCache()
{
    writeImage();
}

void WindowCache::setSource(QQuickItem *source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
}

void WindowCache::setApplicationId(const QString &applicationId)
{
    if (applicationId == m_applicationId)
        return;
    m_applicationId = applicationId;
    emit applicationIdChanged();
    choosePaths();
}

void WindowCache::setOrientation(Qt::ScreenOrientation orientation)
{
    // PrimaryOrientation names no concrete side, so the last known orientation is kept.
    if (orientation == Qt::PrimaryOrientation || orientation == m_orientation)
        return;
    m_orientation = orientation;
    emit orientationChanged();
    choosePaths();
}

QString WindowCache::locationPath() const
{
    if (m_currentExists)
        return m_currentPath;
    if (m_otherExists)
        return m_otherPath;
    return {};
}

QUrl WindowCache::location() const
{
    const QString path = locationPath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

void WindowCache::choosePaths()
{
    // Compared at the end so that locationChanged() reports a real change. Turning from portrait
    // to inverted portrait selects the same files and emits nothing.
    const QString before = locationPath();
    // An id with a slash would reach outside the cache folder.
    if (m_applicationId.isEmpty() || m_applicationId.contains(QLatin1Char('/'))) {
        m_currentPath.clear();
        m_otherPath.clear();
    } else {
        const QString base =
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/cached-windows/");
        const QString portrait = base + QStringLiteral("portrait/") + m_applicationId + QStringLiteral(".jpg");
        const QString landscape = base + QStringLiteral("landscape/") + m_applicationId + QStringLiteral(".jpg");
        const bool isLandscape =
            m_orientation == Qt::LandscapeOrientation || m_orientation == Qt::InvertedLandscapeOrientation;
        m_currentPath = isLandscape ? landscape : portrait;
        m_otherPath = isLandscape ? portrait : landscape;
    }
    m_currentExists = !m_currentPath.isEmpty() && QFileInfo::exists(m_currentPath);
    m_otherExists = !m_otherPath.isEmpty() && QFileInfo::exists(m_otherPath);
    if (locationPath() != before)
        emit locationChanged();
}

void WindowCache::updateCache()
{
    if (m_pendingGrab || !m_source)
        return;
    // The capture finishes later, and holding the result keeps it alive until then. A null result,
    // as for an item without a window, leaves the way open for the next call.
    m_pendingGrab = m_source->grabToImage();
    if (m_pendingGrab)
        connect(m_pendingGrab.data(), &QQuickItemGrabResult::ready, this, &WindowCache::writeImage);
}

void WindowCache::writeImage()
{
    if (m_source && m_pendingGrab && !m_currentPath.isEmpty()) {
        // Saving an image does not create missing folders.
        QDir().mkpath(QFileInfo(m_currentPath).path());
        m_pendingGrab->image().save(m_currentPath);
        // The first file of this orientation replaces the other one's or an empty location. Later
        // captures overwrite the same path, so the URL stays and no signal follows.
        if (!m_currentExists && QFileInfo::exists(m_currentPath)) {
            m_currentExists = true;
            emit locationChanged();
        }
    }
    // Released even when nothing was written, because updateCache() ignores requests while a
    // result is held.
    m_pendingGrab.reset();
}
