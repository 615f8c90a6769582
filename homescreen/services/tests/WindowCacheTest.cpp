/*
 * Takes snapshots of a small item in an offscreen window and checks where WindowCache stores them
 * and which file it reports. The fixture points the cache folder at a temporary directory, so the
 * files can be computed and counted. A capture is asynchronous: updateCache() starts it, and
 * locationChanged tells that the new file is in use.
 */
#include "WindowCache.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

class WindowCacheTest : public testing::Test {
protected:
    WindowCacheTest()
    {
        // The item needs a size and a shown window around it, since its picture is taken from the
        // rendered scene.
        window.resize(40, 30);
        item.setParentItem(window.contentItem());
        item.setSize(QSizeF(40, 30));
        window.show();
    }

    QString cached(const char *orientation, const QString &id) const
    {
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/cached-windows/") +
               QLatin1String(orientation) + QLatin1Char('/') + id + QStringLiteral(".jpg");
    }

    bool capture(WindowCache &cache)
    {
        // The spy is connected before the capture starts, so the signal cannot be missed.
        QSignalSpy changed(&cache, &WindowCache::locationChanged);
        cache.updateCache();
        return spinUntil([&] { return changed.size() == 1; });
    }

    // Chosen before the first window of the process: the offscreen platform has no OpenGL.
    bool software = [] {
        static const bool chosen = (QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software), true);
        return chosen;
    }();
    TestSupport::TempDir dir{"window-cache"};
    // Uses dir, so it must be declared after it.
    TestSupport::ScopedEnv cacheHome{"XDG_CACHE_HOME", (dir / "cache").string()};
    QQuickWindow window;
    QQuickItem item;
};

TEST_F(WindowCacheTest, WritesThePortraitSnapshotAndFallsBackToIt)
{
    WindowCache cache;
    cache.setSource(&item);
    QSignalSpy changed(&cache, &WindowCache::locationChanged);
    cache.setApplicationId(QStringLiteral("app1"));
    // Nothing has been captured for this id yet, so there is no file to report and no change to
    // signal.
    EXPECT_TRUE(cache.location().isEmpty());
    EXPECT_EQ(changed.size(), 0);

    ASSERT_TRUE(capture(cache));
    EXPECT_TRUE(QFileInfo::exists(cached("portrait", QStringLiteral("app1"))));
    EXPECT_EQ(cache.location(), QUrl::fromLocalFile(cached("portrait", QStringLiteral("app1"))));

    QSignalSpy orientation(&cache, &WindowCache::orientationChanged);
    cache.setOrientation(Qt::PrimaryOrientation);
    cache.setOrientation(Qt::InvertedPortraitOrientation);
    cache.setOrientation(Qt::LandscapeOrientation);
    EXPECT_EQ(orientation.size(), 2);
    // The orientation is landscape now, but only a portrait snapshot exists. The location
    // therefore stays, and no second change is signalled.
    EXPECT_EQ(cache.location(), QUrl::fromLocalFile(cached("portrait", QStringLiteral("app1"))));
    EXPECT_EQ(changed.size(), 1);

    // A later instance finds the snapshot again; a landscape capture then takes over.
    WindowCache again;
    again.setSource(&item);
    again.setOrientation(Qt::InvertedLandscapeOrientation);
    again.setApplicationId(QStringLiteral("app1"));
    EXPECT_EQ(again.location(), QUrl::fromLocalFile(cached("portrait", QStringLiteral("app1"))));
    // Inverted landscape shares the folder of plain landscape, and its own snapshot now wins over
    // the portrait one.
    ASSERT_TRUE(capture(again));
    EXPECT_EQ(again.location(), QUrl::fromLocalFile(cached("landscape", QStringLiteral("app1"))));
}

TEST_F(WindowCacheTest, OneCaptureAtATimeAndNoneOutsideTheCacheFolder)
{
    WindowCache cache;
    cache.setSource(&item);
    cache.setApplicationId(QStringLiteral("app2"));
    QSignalSpy changed(&cache, &WindowCache::locationChanged);
    cache.updateCache();
    // Comes while the first capture is still pending and must not lead to a second change.
    cache.updateCache();
    ASSERT_TRUE(spinUntil([&] { return changed.size() == 1; }));

    // The first id would climb out of its orientation folder; an empty one names no application.
    // Neither may produce a location.
    for (const QString &id : {QStringLiteral("../escaped"), QString()}) {
        WindowCache bad;
        bad.setSource(&item);
        bad.setApplicationId(id);
        bad.updateCache();
        EXPECT_TRUE(bad.location().isEmpty());
    }
    // The bad ones were destroyed with their captures pending: still only the one snapshot.
    QDirIterator snapshots(QString::fromStdString((dir / "cache").string()), {QStringLiteral("*.jpg")}, QDir::Files,
                           QDirIterator::Subdirectories);
    QStringList found;
    while (snapshots.hasNext())
        found.append(snapshots.next());
    EXPECT_EQ(found, QStringList{cached("portrait", QStringLiteral("app2"))});
}

} // namespace
