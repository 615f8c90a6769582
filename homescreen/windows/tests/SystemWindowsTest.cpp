/*
 * Checks which properties the dialog and layer windows pass to their native windows. The first
 * test starts a compositor and runs this same binary again as a Wayland client, selecting the
 * disabled tests below; it passes only if that child does. Each of those builds a window from QML,
 * creates its native surface and reads the properties back through the platform interface.
 */
#include "DeclarativeLayerWindow.h"
#include "SystemDialogWindow.h"

#include <support/HeadlessWeston.h>
#include <support/Process.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <qpa/qplatformnativeinterface.h>

#include <memory>

namespace {

// Offscreen platform windows drop their properties; Qt's Wayland platform windows keep them, so
// the checks of the categories run in a child of this binary on Wayland, against a headless weston.
TEST(SystemWindowsTest, CategoriesReachTheWaylandPlatformWindows)
{
    // Declared outside the try block so that the compositor lives until the child has finished.
    std::unique_ptr<TestSupport::HeadlessWeston> compositor;
    try {
        compositor = std::make_unique<TestSupport::HeadlessWeston>(HOMESCREEN_HELPERS_MODULE);
    } catch (const std::exception &error) {
        GTEST_SKIP() << "no compositor: " << error.what();
    }
    TestSupport::Process::Options options;
    // The runtime folder and the socket name together lead the child to this compositor rather
    // than to one of the user's session.
    options.env = {{"XDG_RUNTIME_DIR", compositor->runtimeDir()},
                   {"WAYLAND_DISPLAY", compositor->socketName()},
                   {"QT_QUICK_BACKEND", "software"},
                   {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"}};
    options.timeout = std::chrono::seconds(60);
    // The DISABLED_ prefix keeps these tests out of an ordinary run, so the child has to ask for
    // them explicitly.
    const auto result = TestSupport::Process::run({QCoreApplication::applicationFilePath().toStdString(), "-platform",
                                                   "wayland", "--gtest_also_run_disabled_tests",
                                                   "--gtest_filter=SystemWindowsOnWayland.DISABLED_*"},
                                                  options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // A filter that matches nothing would also exit with 0, so the count is checked too. It must
    // change whenever a SystemWindowsOnWayland test is added or removed.
    EXPECT_NE(result.out.find("[  PASSED  ] 3 tests"), std::string::npos) << result.out << result.err;
}

QVariant windowProperty(QWindow *window, const char *name)
{
    // The window needs its native window first, as handle() is null before create(). A property
    // that was not set comes back as an invalid QVariant.
    return QGuiApplication::platformNativeInterface()->windowProperty(window->handle(), QString::fromLatin1(name));
}

// The window types of this binary, which the module's plug-in has copies of its own.
template <typename Window>
std::unique_ptr<Window> createWindow(QQmlEngine &engine, const QByteArray &qml)
{
    qmlRegisterType<SystemDialogWindow>("GlimmarkWindowsTest", 1, 0, "SystemDialogWindow");
    qmlRegisterType<DeclarativeLayerWindow>("GlimmarkWindowsTest", 1, 0, "DeclarativeLayerWindow");
    QQmlComponent component(&engine);
    // The URL only names the document; no such file is read.
    component.setData("import GlimmarkWindowsTest 1.0\n" + qml, QUrl("file:///window.qml"));
    std::unique_ptr<Window> window(qobject_cast<Window *>(component.create()));
    // ASSERT macros cannot be used in a function that returns a value, so callers must check for
    // null themselves.
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    return window;
}

TEST(SystemWindowsOnWayland, DISABLED_DialogSendsItsCategoryOnceItsSurfaceExistsAndKeepsIt)
{
    ASSERT_TRUE(QGuiApplication::platformName().startsWith("wayland"));
    QQmlEngine engine;
    auto window = createWindow<SystemDialogWindow>(engine, "SystemDialogWindow { category: SystemDialogWindow.Call }");
    ASSERT_NE(window, nullptr);
    QSignalSpy categoryChanged(window.get(), &SystemDialogWindow::categoryChanged);
    QSignalSpy titleChanged(window.get(), &SystemDialogWindow::titleChanged);

    // Makes the native surface without showing the window, which is enough for the properties to
    // be sent.
    window->create();
    EXPECT_EQ(windowProperty(window.get(), "CATEGORY"), QVariant("call"));
    EXPECT_EQ(windowProperty(window.get(), "USE_DIALOG_BACKGROUND"), QVariant(false));

    // With the surface in place the category is fixed: the new value is dropped without a signal.
    window->setCategory(SystemDialogWindow::Alarm);
    window->setTitle("Incoming");
    // Setting the same title again is not announced, so two calls give one signal.
    window->setTitle("Incoming");
    EXPECT_EQ(window->category(), SystemDialogWindow::Call);
    EXPECT_EQ(categoryChanged.count(), 0);
    EXPECT_EQ(titleChanged.count(), 1);
}

TEST(SystemWindowsOnWayland, DISABLED_DialogOfAnUnnamedCategorySendsOnlyTheBackgroundWish)
{
    QQmlEngine engine;
    auto window = createWindow<SystemDialogWindow>(
        engine, "SystemDialogWindow { category: Number(7); useDialogBackground: true }");
    ASSERT_NE(window, nullptr);
    window->create();
    EXPECT_FALSE(windowProperty(window.get(), "CATEGORY").isValid());
    EXPECT_EQ(windowProperty(window.get(), "USE_DIALOG_BACKGROUND"), QVariant(true));
}

TEST(SystemWindowsOnWayland, DISABLED_LayerWindowSendsItsCategoryOncePerSurfaceAndNeverAnEmptyOne)
{
    QQmlEngine engine;
    auto empty = createWindow<DeclarativeLayerWindow>(engine, "DeclarativeLayerWindow {}");
    ASSERT_NE(empty, nullptr);
    QSignalSpy emptyUpdated(empty.get(), &DeclarativeLayerWindow::categoryUpdated);
    empty->create();
    EXPECT_EQ(emptyUpdated.count(), 0);
    EXPECT_FALSE(windowProperty(empty.get(), "CATEGORY").isValid());

    auto window = createWindow<DeclarativeLayerWindow>(engine, "DeclarativeLayerWindow { category: \"notification\" }");
    ASSERT_NE(window, nullptr);
    QSignalSpy updated(window.get(), &DeclarativeLayerWindow::categoryUpdated);
    window->create();
    // The same category on the same surface is not sent twice.
    window->setCategory("notification");
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(windowProperty(window.get(), "CATEGORY"), QVariant("notification"));

    // A new native surface hears the category again.
    window->destroy();
    window->create();
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(windowProperty(window.get(), "CATEGORY"), QVariant("notification"));
}

} // namespace
