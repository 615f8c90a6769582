/*
 * Checks the test compositor itself, so that the helper tests can rely on it. A separate plain
 * Wayland client lists the advertised globals, while commands sent through the fixture add, remove
 * and refuse them. The fixture restores changed globals after each test, as the compositor is
 * shared.
 */
#include "HelperFixture.h"

#include <gmock/gmock.h>

#include <map>

namespace {

using CompositorGlobals = std::map<std::string, uint32_t>;

// The globals a fresh client of the compositor sees, with their versions.
CompositorGlobals advertisedGlobals(const TestSupport::HeadlessWeston &compositor)
{
    CompositorGlobals globals;
    const std::string socket = compositor.runtimeDir() + "/" + compositor.socketName();
    struct ::wl_display *display = wl_display_connect(socket.c_str());
    // A failed connection gives an empty map, which the callers' at() turns into a test failure by
    // throwing.
    if (!display)
        return globals;
    // The removal callback does nothing, as the connection lasts for one listing only.
    static const struct wl_registry_listener listener = {
        [](void *data, struct ::wl_registry *, uint32_t, const char *interface, uint32_t version) {
            (*static_cast<CompositorGlobals *>(data))[interface] = version;
        },
        [](void *, struct ::wl_registry *, uint32_t) {}};
    struct ::wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    // One round trip is enough: the compositor announces its globals on get_registry, before it
    // answers the later sync.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return globals;
}

using HelperCompositorTest = HelperFixture;

TEST_F(HelperCompositorTest, AdvertisesTheThreeManagersAtTheirVersions)
{
    const CompositorGlobals globals = advertisedGlobals(*compositor);
    EXPECT_EQ(globals.count("wl_compositor"), 1u);
    EXPECT_EQ(globals.at("launcher_helper_manager"), 3u);
    EXPECT_EQ(globals.at("statusbar_helper_manager"), 2u);
    EXPECT_EQ(globals.at("topmenu_helper_manager"), 3u);
}

TEST_F(HelperCompositorTest, GlobalsComeAndGoOnCommandAndBadCommandsAreRefused)
{
    // The fixture notes the name and brings the global back at its usual version in TearDown.
    removeGlobal("topmenu_helper_manager");
    EXPECT_EQ(advertisedGlobals(*compositor).count("topmenu_helper_manager"), 0u);
    // advertise() first sends a remove, whose refusal it ignores because the global is already
    // gone here.
    advertise("topmenu_helper_manager", 1);
    EXPECT_EQ(advertisedGlobals(*compositor).at("topmenu_helper_manager"), 1u);

    // Each command is paired with a part of the expected error. In the last one
    // topmenu_helper_manager is already advertised, at version 1, so the expected text also shows
    // that the version range is checked before duplicates.
    const std::pair<boost::json::object, std::string> refused[] = {
        {{{"command", "reboot"}}, "unknown command"},
        {{{"command", "send"}, {"helper", 999}, {"event", "registered"}}, "no helper 999"},
        {{{"command", "remove"}, {"global", "wl_compositor"}}, "no global"},
        {{{"command", "add"}, {"global", "launcher_helper_manager"}}, "already advertised"},
        {{{"command", "add"}, {"global", "topmenu_helper_manager"}, {"version", 4}}, "must be from 1 to 3"},
    };
    for (const auto &[command, error] : refused) {
        const auto answer = compositor->command(command);
        EXPECT_FALSE(answer.at("ok").as_bool()) << boost::json::serialize(command);
        EXPECT_THAT(std::string(answer.at("error").as_string()), testing::HasSubstr(error));
    }
    // This command has an invalid number and also lacks an event, so just the presence of an error
    // text is checked.
    EXPECT_THAT(std::string(compositor->command({{"command", "send"}, {"helper", -1}}).at("error").as_string()),
                testing::Not(testing::IsEmpty()));
}

TEST_F(HelperCompositorTest, RefusesToStartWithVersionsItDoesNotSpeak)
{
    try {
        // The versions are listed as launcher, status bar, top menu; only the first, 4, is above
        // its usual value of 3.
        TestSupport::HeadlessWeston second(HOMESCREEN_HELPERS_MODULE, "4,2,3");
        FAIL() << "weston started with launcher_helper_manager 4";
    } catch (const std::runtime_error &error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("bad versions"));
    }
}

} // namespace
