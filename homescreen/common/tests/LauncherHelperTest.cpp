/*
 * Checks the launcher helper from both sides: the requests its setters send to the test
 * compositor, and the signals it emits for the compositor's events. The fixture makes a manager
 * and keeps one helper that it announced; a test then binds a window, which gives the helper its
 * compositor object. Requests are compared as text lines after roundTrip(), while events go the
 * other way through send(), whose effect is read straight after the call. Fixed-point values on
 * the wire count in steps of 1/256.
 */
#include "HelperFixture.h"

#include "LauncherHelper.h"
#include "LauncherHelperManager.h"

#include <homescreen-qt5/Helpers.h>

#include <gmock/gmock.h>

#include <cmath>

using testing::ElementsAre;

namespace {

class LauncherHelperTest : public HelperFixture {
protected:
    void SetUp() override
    {
        HelperFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself before it makes a manager.
        if (IsSkipped())
            return;
        manager = std::make_unique<LauncherHelperManager>();
        helper = firstHelper(*manager, &LauncherHelperManager::launcherHelperAppeared);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // helper without checking it again.
        ASSERT_NE(helper, nullptr);
    }

    // Hides the base method of the same name, hence the qualified call; it fixes the helper and
    // the request to look for.
    uint64_t bindReadyWindow() { return HelperFixture::bindReadyWindow(helper, "get_launcher_helper"); }

    std::unique_ptr<LauncherHelperManager> manager;
    // Not owned: the manager takes its helpers away when it or its global goes.
    LauncherHelper *helper = nullptr;
};

TEST_F(LauncherHelperTest, ValuesSetBeforeTheSurfaceExistsGoOutRightAfterTheHelperRequest)
{
    QWindow window;
    window.setSurfaceType(QSurface::RasterSurface);
    // Two calls before the surface exists leave one request with the last value, so set_exposed 1
    // must not appear below.
    helper->setExposed(true);
    helper->setExposed(false);
    helper->setCurrentLayerProgress(0.5f);
    helper->bindWindow(&window);
    roundTrip();
    EXPECT_TRUE(requestLines("launcher_helper").empty());

    window.create();
    roundTrip();

    // The progress is 0.5 * 256 = 128, and the request that creates the helper object has to come
    // before either value.
    EXPECT_THAT(requestLines("launcher_helper"), ElementsAre("get_launcher_helper new_id wl_surface wl_output",
                                                             "set_exposed 0", "set_current_layer_progress 128"));
}

TEST_F(LauncherHelperTest, LayerProgressGoesOutAsFixedPointTruncatedTowardZero)
{
    bindReadyWindow();
    // Values beyond the fixed-point range saturate and NaN goes out as 0.
    for (float value : {0.5f, -0.001f, 1.999f, -1.5f, 1e12f, -1e12f, std::nanf("")})
        helper->setCurrentLayerProgress(value);
    helper->setExposed(true);
    roundTrip();

    EXPECT_EQ(requestLines("launcher_helper_manager").size(), 1u);
    const auto lines = requestLines("launcher_helper");
    // The first line is the request that made the helper object and is left out. Of the rest,
    // 1.999 * 256 = 511.744 becomes 511, and -0.001 * 256 = -0.256 becomes 0 rather than -1, as
    // rounding down would give.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ElementsAre("set_current_layer_progress 128", "set_current_layer_progress 0",
                            "set_current_layer_progress 511", "set_current_layer_progress -384",
                            "set_current_layer_progress 2147483647", "set_current_layer_progress -2147483648",
                            "set_current_layer_progress 0", "set_exposed 1"));
}

TEST_F(LauncherHelperTest, LaunchedApplicationIsReportedOnlyWhenReadyWithTheGivenWindowsSurface)
{
    auto launched = createdWindow();
    helper->applicationLaunched("early.app", 1, 2, 3, 4, launched.get());
    bindReadyWindow();
    // Never created, so it has no wl_surface to send even though the helper itself is ready.
    QWindow noSurface;
    helper->applicationLaunched("no.surface", 1, 2, 3, 4, &noSurface);

    helper->applicationLaunched("ru.example.app", 10.5f, 20, 96, 128.25f, launched.get());
    roundTrip();

    const auto sent = requests("application_launched");
    ASSERT_EQ(sent.size(), 1u);
    const auto &args = sent.front().at("args").as_array();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0].as_string(), "ru.example.app");
    std::vector<int64_t> fixed;
    for (size_t i = 1; i <= 4; ++i)
        fixed.push_back(args[i].at("fixed").as_int64());
    // Each is the given float times 256: 10.5 gives 2688 and 128.25 gives 32832, so quarters and
    // halves survive exactly.
    EXPECT_THAT(fixed, ElementsAre(2688, 5120, 24576, 32832));
    const auto surfaceId =
        wl_proxy_get_id(reinterpret_cast<struct ::wl_proxy *>(HomescreenClient::Helpers::getWlSurface(launched.get())));
    EXPECT_EQ(args[5].at("interface").as_string(), "wl_surface");
    EXPECT_EQ(args[5].at("id").as_int64(), surfaceId);
}

TEST_F(LauncherHelperTest, CompositorStateIsAnnouncedOnlyWhenItChanges)
{
    const uint64_t object = bindReadyWindow();
    ASSERT_NE(object, 0u);
    QSignalSpy layerChanged(helper, &LauncherHelper::layerProgressChanged);

    // Floats compare fuzzily: near 500 one fixed-point step is no change, a whole unit is; from and
    // to 0 every change counts.
    struct Step {
        int32_t fixed;
        // Running total of signals since the spy was made, not the number for this step.
        int announced;
        float value;
    };
    // 128001 / 256 is about 500.004: no signal comes and the getter still gives 500, so a value
    // judged equal isn't stored either.
    const Step steps[] = {{0, 0, 0},        {128000, 1, 500}, {128001, 1, 500},
                          {128256, 2, 501}, {0, 3, 0},        {1, 4, 1.f / 256}};
    for (const Step &step : steps) {
        send(object, "set_layer_progress", {step.fixed});
        EXPECT_EQ(layerChanged.count(), step.announced) << "after " << step.fixed;
        EXPECT_FLOAT_EQ(helper->layerProgress(), step.value) << "after " << step.fixed;
    }

    QSignalSpy barChanged(helper, &LauncherHelper::barLayerProgressChanged);
    QSignalSpy softkeysChanged(helper, &LauncherHelper::softkeysPanelHeightChanged);
    send(object, "set_bar_layer_progress", {64});
    send(object, "set_bar_layer_progress", {64});
    send(object, "set_softkeys_panel_height", {-2560});
    EXPECT_EQ(barChanged.count(), 1);
    EXPECT_FLOAT_EQ(helper->barLayerProgress(), 0.25f);
    EXPECT_EQ(softkeysChanged.count(), 1);
    EXPECT_FLOAT_EQ(helper->softkeysPanelHeight(), -10.f);

    QSignalSpy gestureChanged(helper, &LauncherHelper::openGestureActiveChanged);
    QSignalSpy rotateChanged(helper, &LauncherHelper::rotateAnimationRunningChanged);
    // Any nonzero number means true, so 2 followed by 1 is no change and gives one signal, while 7
    // followed by 0 gives two.
    send(object, "set_open_gesture_active", {2});
    EXPECT_TRUE(helper->openGestureActive());
    send(object, "set_open_gesture_active", {1});
    send(object, "set_rotate_animation_running", {7});
    send(object, "set_rotate_animation_running", {0});
    EXPECT_EQ(gestureChanged.count(), 1);
    EXPECT_EQ(rotateChanged.count(), 2);
    EXPECT_FALSE(helper->rotateAnimationRunning());
}

} // namespace
