/*
 * Writes small PNGs with chosen coloured rows, shows each in a software-rendered window and hands
 * the image item to a GradientSource. The source works asynchronously, so a test spins the event
 * loop until the status leaves Preparing, and only then reads the status and the two colours. The
 * fixture owns the folder, the view and the source, and the item stays valid only as long as its
 * view.
 */
#include "GradientSource.h"

#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QtQuick/private/qquickimagebase_p.h>

#include <map>

namespace {

// A PNG of width 4 whose rows are transparent except those given.
std::string gradientPng(const TestSupport::TempDir &dir, const std::string &name, int height,
                        const std::map<int, QColor> &rows)
{
    QImage image(4, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (const auto &[row, colour] : rows) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, row, colour);
    }
    const std::string path = (dir / name).string();
    image.save(QString::fromStdString(path));
    return path;
}

class GradientSourceTest : public ::testing::Test {
protected:
    // The backend must be chosen before the first Quick window exists, so this runs ahead of
    // showImage.
    void SetUp() override { QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software); }

    /// Shows the image file in a window and hands its item to the source.
    QQuickImageBase *showImage(const std::string &path)
    {
        view = std::make_unique<QQuickView>();
        view->setColor(Qt::transparent);
        const auto scene =
            dir.write("Scene.qml", "import QtQuick 2.0\nImage { source: \"file://" + path + "\"; smooth: false }\n");
        view->setSource(QUrl::fromLocalFile(QString::fromStdString(scene.string())));
        view->show();
        return qobject_cast<QQuickImageBase *>(view->rootObject());
    }

    bool settles()
    {
        // Ends on Invalid or Null as well as Ready, so a test must still check which status it
        // got.
        return spinUntil([&] { return source.status() != GradientSource::Preparing; });
    }

    TestSupport::TempDir dir{"gradient-source"};
    std::unique_ptr<QQuickView> view;
    // Declared last and so destroyed first, while the view and the image item it was given still
    // exist.
    GradientSource source;
};

TEST_F(GradientSourceTest, EightRowImageIsSampledOnlyAtRowsOneAndSix)
{
    // Row 1 is one in from the top and row 6 = 8 - 1 - 1 one in from the bottom; yellow and cyan
    // would show up if the outermost rows were read.
    QQuickImageBase *image = showImage(gradientPng(
        dir, "eight.png", 8, {{0, Qt::yellow}, {1, QColor(10, 20, 30)}, {6, QColor(200, 100, 50)}, {7, Qt::cyan}}));
    ASSERT_NE(image, nullptr);
    QSignalSpy statusChanged(&source, &GradientSource::statusChanged);

    source.setSourceImage(image);
    ASSERT_TRUE(settles());

    EXPECT_EQ(source.status(), GradientSource::Ready);
    EXPECT_EQ(source.startColor(), QColor(10, 20, 30));
    EXPECT_EQ(source.endColor(), QColor(200, 100, 50));
    EXPECT_EQ(statusChanged.count(), 2); // Preparing, then Ready
}

TEST_F(GradientSourceTest, NearlyOpaquePixelAtTheLastOffsetIsAcceptedOpaque)
{
    // Twelve rows: offsets 1 and 2; the top search ends at alpha 229, still above the limit.
    QQuickImageBase *image = showImage(gradientPng(
        dir, "twelve.png", 12, {{1, QColor(0, 0, 255, 100)}, {2, QColor(0, 0, 255, 229)}, {10, Qt::green}}));
    source.setSourceImage(image);
    ASSERT_TRUE(settles());

    EXPECT_EQ(source.status(), GradientSource::Ready);
    // The pixel has alpha 229, yet the colour comes back with full alpha.
    EXPECT_EQ(source.startColor().alpha(), 255);
    EXPECT_EQ(source.startColor().blue(), 255);
    EXPECT_EQ(source.endColor(), QColor(Qt::green));
}

TEST_F(GradientSourceTest, TransparentEndsAndClearedImagesGiveTransparentColours)
{
    // The one coloured row sits in the middle, out of reach of the searches from both ends.
    QQuickImageBase *image = showImage(gradientPng(dir, "clear.png", 16, {{8, Qt::red}}));
    source.setSourceImage(image);
    ASSERT_TRUE(settles());
    EXPECT_EQ(source.status(), GradientSource::Invalid);
    EXPECT_EQ(source.startColor(), QColor(Qt::transparent));

    QSignalSpy sourceChanged(&source, &GradientSource::sourceImageChanged);
    source.setSourceImage(image);
    EXPECT_EQ(sourceChanged.count(), 0);
    source.setSourceImage(nullptr);
    EXPECT_EQ(sourceChanged.count(), 1);
    // Clearing takes effect at once, with no spinning.
    EXPECT_EQ(source.status(), GradientSource::Null);
    EXPECT_EQ(source.endColor(), QColor(Qt::transparent));
}

} // namespace
