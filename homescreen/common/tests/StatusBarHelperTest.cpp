/*
 * Checks how the status bar helper turns compositor events into properties and when it announces
 * them. SetUp goes all the way to a helper with a bound window, so each test can send events to
 * its compositor object at once. The spies are made after that and count the signals of the test's
 * own events. Throughout, the incoming value is first converted and then compared with the current
 * property, so different raw values with the same meaning give one signal.
 */
#include "HelperFixture.h"

#include "StatusBarHelper.h"
#include "StatusBarHelperManager.h"

namespace {

class StatusBarHelperTest : public HelperFixture {
protected:
    void SetUp() override
    {
        HelperFixture::SetUp();
        // The base class may have skipped the test; that doesn't end this function, and a manager
        // must not be made then.
        if (IsSkipped())
            return;
        manager = std::make_unique<StatusBarHelperManager>();
        helper = firstHelper(*manager, &StatusBarHelperManager::statusBarHelperAppeared);
        ASSERT_NE(helper, nullptr);
        object = bindReadyWindow(helper, "get_statusbar_helper");
        ASSERT_NE(object, 0u);
    }

    std::unique_ptr<StatusBarHelperManager> manager;
    StatusBarHelper *helper = nullptr;
    // The compositor's number for the helper object, used as the target of send(); 0 means that
    // none was found.
    uint64_t object = 0;
};

TEST_F(StatusBarHelperTest, SchemeAndModeMapTheCompositorsValuesAndAnnounceOnlyChanges)
{
    EXPECT_EQ(helper->colorScheme(), StatusBarHelper::LightOnDark);
    EXPECT_EQ(helper->displayMode(), StatusBarHelper::FillScreen);
    QSignalSpy schemeChanged(helper, &StatusBarHelper::colorSchemeChanged);
    QSignalSpy modeChanged(helper, &StatusBarHelper::displayModeChanged);

    struct Step {
        const char *event;
        uint32_t value;
        // Held as int because the column serves two different enums.
        int expected;
        // Running total for the property that the event belongs to; the two properties are counted
        // apart.
        int announced;
    };
    // 5 and 7 both fall back to the default scheme, so the second gives no signal. The same goes
    // for display modes 3 and 200.
    const Step steps[] = {
        {"set_color_scheme", 5, StatusBarHelper::DefaultColorScheme, 1},
        {"set_color_scheme", 7, StatusBarHelper::DefaultColorScheme, 1},
        {"set_color_scheme", 1, StatusBarHelper::DarkOnLight, 2},
        {"set_color_scheme", 0, StatusBarHelper::LightOnDark, 3},
        {"set_display_mode", 2, StatusBarHelper::SafeZone, 1},
        {"set_display_mode", 3, StatusBarHelper::DefaultDisplayMode, 2},
        {"set_display_mode", 200, StatusBarHelper::DefaultDisplayMode, 2},
        {"set_display_mode", 0, StatusBarHelper::FullPortrait, 3},
    };
    for (const Step &step : steps) {
        send(object, step.event, {step.value});
        // Made a std::string so that the comparison is by content; two const char pointers would
        // be compared by address.
        const bool scheme = std::string(step.event) == "set_color_scheme";
        EXPECT_EQ(scheme ? int(helper->colorScheme()) : int(helper->displayMode()), step.expected)
            << step.event << " " << step.value;
        EXPECT_EQ((scheme ? schemeChanged : modeChanged).count(), step.announced) << step.event << " " << step.value;
    }
}

TEST_F(StatusBarHelperTest, BackgroundColourFollowsQtsColourNamesAndAnEmptyNameClearsIt)
{
    QSignalSpy colourChanged(helper, &StatusBarHelper::backgroundColorChanged);

    // An unknown name gives an invalid colour, which equals the initial state, so nothing is
    // announced.
    send(object, "set_background_color", {"no such colour"});
    EXPECT_EQ(colourChanged.count(), 0);
    EXPECT_FALSE(helper->hasBackgroundColor());

    // With eight hex digits Qt reads the alpha first: 80 is alpha 128, ff is red 255.
    send(object, "set_background_color", {"#80ff0000"});
    EXPECT_EQ(colourChanged.count(), 1);
    EXPECT_TRUE(helper->hasBackgroundColor());
    EXPECT_EQ(helper->backgroundColor(), QColor(255, 0, 0, 128));

    send(object, "set_background_color", {""});
    EXPECT_EQ(colourChanged.count(), 2);
    EXPECT_FALSE(helper->hasBackgroundColor());
    EXPECT_FALSE(helper->backgroundColor().isValid());
}

TEST_F(StatusBarHelperTest, FlagsAndOpacityAnnounceOnlyChanges)
{
    QSignalSpy opacityChanged(helper, &StatusBarHelper::backgroundOpacityChanged);
    QSignalSpy lockChanged(helper, &StatusBarHelper::inLockScreenModeChanged);
    QSignalSpy gradientChanged(helper, &StatusBarHelper::backgroundGradientVisibleChanged);

    // The opacity starts at 0, so this is no change; 128 / 256 = 0.5 below is the first one.
    send(object, "set_background_opacity", {0});
    send(object, "set_background_opacity", {128});
    // Flags are true for any nonzero number, so 3 followed by 1 is a single change.
    send(object, "set_in_lock_screen_mode", {3});
    send(object, "set_in_lock_screen_mode", {1});
    send(object, "set_background_gradient_visible", {1});

    EXPECT_EQ(opacityChanged.count(), 1);
    EXPECT_FLOAT_EQ(helper->backgroundOpacity(), 0.5f);
    EXPECT_EQ(lockChanged.count(), 1);
    EXPECT_TRUE(helper->inLockScreenMode());
    EXPECT_EQ(gradientChanged.count(), 1);
    EXPECT_TRUE(helper->backgroundGradientVisible());
}

} // namespace
