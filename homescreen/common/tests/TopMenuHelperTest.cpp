/*
 * Exercises the top menu helper: the requests it sends before and after it has a compositor
 * object, its behaviour with an older compositor, and the signals it emits for events. Values set
 * early are kept and sent once the object exists, whereas one-off calls made too early are
 * dropped. On the receiving side, properties are announced when they change, with one exception
 * for the layer progress after a gesture, and commands are announced each time.
 */
#include "HelperFixture.h"

#include "Core/tests/MessageLog.h"

#include "TopMenuHelper.h"
#include "TopMenuHelperManager.h"

#include <gmock/gmock.h>

using testing::ElementsAre;

namespace {

class TopMenuHelperTest : public HelperFixture {
protected:
    void SetUp() override
    {
        HelperFixture::SetUp();
        // Needed although the base SetUp has already skipped: a skip leaves just the function it
        // is raised in.
        if (IsSkipped())
            return;
        manager = std::make_unique<TopMenuHelperManager>();
        helper = firstHelper(*manager, &TopMenuHelperManager::topMenuHelperAppeared);
        ASSERT_NE(helper, nullptr);
    }

    uint64_t bindReadyWindow() { return HelperFixture::bindReadyWindow(helper, "get_topmenu_helper"); }

    std::unique_ptr<TopMenuHelperManager> manager;
    // Points into what the manager provides, so it has to be fetched again whenever the manager is
    // replaced.
    TopMenuHelper *helper = nullptr;
};

TEST_F(TopMenuHelperTest, PendingValuesGoOutInOrderAndCallsBeforeReadinessAreLost)
{
    QWindow window;
    window.setSurfaceType(QSurface::RasterSurface);
    // The setters are called in the reverse of the order expected below: pending values go out in
    // a fixed order, not in call order. The numbers are 48 * 256 = 12288 and 0.25 * 256 = 64.
    helper->setCurrentLayerProgress(0.25f);
    helper->setClockAreaBaseHeight(48);
    helper->setExposed(true);
    // These two calls are actions rather than values; with no helper object yet they are dropped,
    // not kept for later.
    helper->unlock();
    helper->applicationLaunched();
    helper->bindWindow(&window);

    window.create();
    roundTrip();

    EXPECT_THAT(requestLines("topmenu_helper"),
                ElementsAre("get_topmenu_helper new_id wl_surface wl_output", "set_exposed 1",
                            "set_clock_area_base_height 12288", "set_current_layer_progress 64"));
}

TEST_F(TopMenuHelperTest, ReadyRequestsGoOutAtOnce)
{
    bindReadyWindow();
    helper->unlock();
    helper->applicationLaunched();
    helper->setClockAreaBaseHeight(-0.001f);
    roundTrip();

    const auto lines = requestLines("topmenu_helper");
    // Skips the request that made the helper object. The last value is -0.001 * 256 = -0.256, cut
    // off to 0.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ElementsAre("unlock", "application_launched", "set_clock_area_base_height 0"));
}

TEST_F(TopMenuHelperTest, LaunchOnAnOlderCompositorIsDroppedWithAWarningAndTheProgramLivesOn)
{
    // The first manager goes before the global is advertised at version 2, so that the new one
    // binds to that version. helper dangles until it is fetched again below.
    manager.reset();
    advertise("topmenu_helper_manager", 2);
    manager = std::make_unique<TopMenuHelperManager>();
    helper = firstHelper(*manager, &TopMenuHelperManager::topMenuHelperAppeared);
    ASSERT_NE(helper, nullptr);
    bindReadyWindow();
    // The helper object takes its version from the manager that created it, and this is what the
    // launch request depends on.
    ASSERT_EQ(requests("get_topmenu_helper").back().at("version").as_int64(), 2);

    // Made after the binding, so that the single line expected below can come only from the calls
    // that follow.
    MessageLog log;
    helper->applicationLaunched();
    // Sending a request that the object's version lacks would be a protocol error and end the
    // Wayland connection. That unlock still arrives shows the connection is intact.
    helper->unlock();
    roundTrip();

    EXPECT_TRUE(requests("application_launched").empty());
    EXPECT_EQ(requests("unlock").size(), 1u);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("application_launched"));
}

TEST_F(TopMenuHelperTest, EqualLayerProgressIsAnnouncedOnceAfterTheOpenGestureChanged)
{
    const uint64_t object = bindReadyWindow();
    QSignalSpy layerChanged(helper, &TopMenuHelper::layerProgressChanged);
    QSignalSpy gestureChanged(helper, &TopMenuHelper::openGestureActiveChanged);

    send(object, "set_open_gesture_active", {0});
    send(object, "set_layer_progress", {0});
    EXPECT_EQ(layerChanged.count(), 0) << "an unchanged gesture must not force the progress";

    // A real change of the gesture makes the next progress event count even if its value is equal.
    // That happens once: of the two zeros below, the first is announced and the second isn't.
    send(object, "set_open_gesture_active", {2});
    EXPECT_TRUE(helper->openGestureActive());
    send(object, "set_layer_progress", {0});
    send(object, "set_layer_progress", {0});
    EXPECT_EQ(gestureChanged.count(), 1);
    EXPECT_EQ(layerChanged.count(), 1);

    send(object, "set_layer_progress", {128000});
    // 500.004 against 500 is within the fuzzy comparison, so there is no signal and the stored
    // value stays at 500.
    send(object, "set_layer_progress", {128001});
    EXPECT_EQ(layerChanged.count(), 2);
    EXPECT_FLOAT_EQ(helper->layerProgress(), 500.f);
}

TEST_F(TopMenuHelperTest, AlignmentOrientationAndCommandsFromTheCompositor)
{
    const uint64_t object = bindReadyWindow();
    QSignalSpy alignmentChanged(helper, &TopMenuHelper::horizontalAlignmentChanged);
    // Four events give three signals because the helper starts out centred, so the first changes
    // nothing. The unknown value 7 also means centred, and is a change since it comes after left.
    const std::pair<uint32_t, TopMenuHelper::HAlignment> alignments[] = {{1, TopMenuHelper::AlignHCenter},
                                                                         {0, TopMenuHelper::AlignLeft},
                                                                         {7, TopMenuHelper::AlignHCenter},
                                                                         {2, TopMenuHelper::AlignRight}};
    for (const auto &[value, expected] : alignments) {
        send(object, "set_horizontal_alignment", {value});
        EXPECT_EQ(helper->horizontalAlignment(), expected) << value;
    }
    EXPECT_EQ(alignmentChanged.count(), 3);

    QSignalSpy orientationChanged(helper, &TopMenuHelper::topmostWindowOrientationChanged);
    // Portrait, which is 1 in Qt, is already the initial value, so this event is silent and the
    // count below is 2.
    send(object, "set_topmost_window_orientation", {1});
    send(object, "set_topmost_window_orientation", {2});
    EXPECT_EQ(helper->topmostWindowOrientation(), Qt::LandscapeOrientation);
    send(object, "set_topmost_window_orientation", {3});
    // 3 is no single Qt orientation but is passed on as it came, hence the comparison as int.
    EXPECT_EQ(int(helper->topmostWindowOrientation()), 3);
    EXPECT_EQ(orientationChanged.count(), 2);

    QSignalSpy setOpen(helper, &TopMenuHelper::setOpen);
    QSignalSpy lockCodeEntryClosed(helper, &TopMenuHelper::lockCodeEntryClosed);
    send(object, "set_open", {1, 0});
    // An identical command is announced again, since set_open is an instruction and not a state.
    // The second number is a flag too, so 5 arrives as true.
    send(object, "set_open", {1, 0});
    send(object, "set_open", {0, 5});
    send(object, "lock_code_entry_closed");
    ASSERT_EQ(setOpen.count(), 3);
    EXPECT_EQ(setOpen.at(1), (QVariantList{true, false}));
    EXPECT_EQ(setOpen.at(2), (QVariantList{false, true}));
    EXPECT_EQ(lockCodeEntryClosed.count(), 1);

    QSignalSpy softkeysChanged(helper, &TopMenuHelper::softkeysPanelHeightChanged);
    // 12800 / 256 = 50; the repeated height is a property value, so it stays silent, unlike the
    // repeated set_open.
    send(object, "set_softkeys_panel_height", {12800});
    send(object, "set_softkeys_panel_height", {12800});
    EXPECT_EQ(softkeysChanged.count(), 1);
    EXPECT_FLOAT_EQ(helper->softkeysPanelHeight(), 50.f);
}

} // namespace
