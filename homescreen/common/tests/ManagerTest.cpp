/*
 * Follows the life of managers and their helpers as globals come and go and windows are bound,
 * bound again or destroyed. Once its global is bound, a manager becomes active and announces a
 * helper for each screen; when the global or the manager goes, it announces their disappearance. A
 * helper has no compositor object until a window is bound to it and that window has a surface.
 * Most of the tests use the launcher pair for this and compare signal counts with the number of
 * screens.
 */
#include "HelperFixture.h"

#include "LauncherHelper.h"
#include "LauncherHelperManager.h"
#include "StatusBarHelper.h"
#include "StatusBarHelperManager.h"
#include "TopMenuHelper.h"
#include "TopMenuHelperManager.h"

#include <gmock/gmock.h>

#include <QPointer>
#include <QScreen>

using testing::ElementsAre;

namespace {

class HelperManagerTest : public HelperFixture {
protected:
    void SetUp() override
    {
        HelperFixture::SetUp();
        // QSignalSpy finds argument types through the metatype registry, so the helper pointers
        // are registered before a spy is made; reading them back with value<LauncherHelper *>()
        // depends on it.
        qRegisterMetaType<LauncherHelper *>();
        qRegisterMetaType<StatusBarHelper *>();
        qRegisterMetaType<TopMenuHelper *>();
    }

    /// A launcher manager bound to the compositor's global, with its helper for the first screen.
    struct BoundLauncher {
        std::unique_ptr<LauncherHelperManager> manager = std::make_unique<LauncherHelperManager>();
        LauncherHelper *helper = nullptr;
    };

    // Returning the struct moves the manager's unique_ptr but not the manager itself, so helper
    // stays valid. ASSERT_* can't be used in a function that returns a value, so callers check
    // helper for null.
    BoundLauncher boundLauncher()
    {
        BoundLauncher bound;
        bound.helper = firstHelper(*bound.manager, &LauncherHelperManager::launcherHelperAppeared);
        return bound;
    }
};

TEST_F(HelperManagerTest, EachManagerAnnouncesOneFreshHelperPerScreenOnceItsGlobalIsBound)
{
    LauncherHelperManager launcher;
    StatusBarHelperManager statusBar;
    TopMenuHelperManager topMenu;
    // Connecting after construction misses nothing, because the managers bind their globals and
    // announce helpers during the round trip further down.
    QSignalSpy launcherAppeared(&launcher, &LauncherHelperManager::launcherHelperAppeared);
    QSignalSpy statusBarAppeared(&statusBar, &StatusBarHelperManager::statusBarHelperAppeared);
    QSignalSpy topMenuAppeared(&topMenu, &TopMenuHelperManager::topMenuHelperAppeared);
    EXPECT_FALSE(launcher.isActive());

    roundTrip();

    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    EXPECT_TRUE(launcher.isActive() && statusBar.isActive() && topMenu.isActive());
    ASSERT_EQ(launcherAppeared.count(), screens.size());
    EXPECT_EQ(statusBarAppeared.count(), screens.size());
    EXPECT_EQ(topMenuAppeared.count(), screens.size());
    auto *helper = launcherAppeared.first().first().value<LauncherHelper *>();
    EXPECT_EQ(helper->screen(), screens.first());
    EXPECT_FALSE(helper->isRegistered());
    EXPECT_EQ(helper->bindedWindow(), nullptr);
    // Each manager is bound at the version its interface declares; the binds went out as the
    // globals arrived.
    roundTrip();
    // Keyed by interface, so the order in which the three binds arrived doesn't matter.
    std::map<std::string, int64_t> bound;
    for (const auto &bind : requests("bind"))
        bound[std::string(bind.at("interface").as_string())] = bind.at("version").as_int64();
    EXPECT_EQ(bound,
              (std::map<std::string, int64_t>{
                  {"launcher_helper_manager", 3}, {"statusbar_helper_manager", 2}, {"topmenu_helper_manager", 3}}));
}

TEST_F(HelperManagerTest, RemovedGlobalTakesItsHelpersAwayAndItsReturnBringsFreshOnes)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    LauncherHelperManager &manager = *bound.manager;
    // Turns null when the helper is deleted, which lets the test tell a helper that is merely
    // announced as gone from one that is really destroyed.
    QPointer<LauncherHelper> first = bound.helper;
    bool aliveWhenDisappearing = false;
    QObject::connect(&manager, &LauncherHelperManager::launcherHelperDisappeared, &manager,
                     [&](LauncherHelper *helper) { aliveWhenDisappearing = helper == first && !first.isNull(); });
    QSignalSpy disappeared(&manager, &LauncherHelperManager::launcherHelperDisappeared);
    // Made after the first helper was announced, so it counts just the helpers that come with the
    // returned global.
    QSignalSpy appeared(&manager, &LauncherHelperManager::launcherHelperAppeared);

    removeGlobal("launcher_helper_manager");
    roundTrip();

    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ(disappeared.count(), QGuiApplication::screens().size());
    EXPECT_TRUE(aliveWhenDisappearing);
    // The helpers are deleted through deleteLater(), which needs an event loop to act. None runs
    // in the test body, so the pending deletions are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    advertise("launcher_helper_manager", 3);
    roundTrip();

    EXPECT_TRUE(manager.isActive());
    ASSERT_EQ(appeared.count(), QGuiApplication::screens().size());
    // A helper made for the returned global starts unregistered and takes over no state from the
    // earlier one.
    EXPECT_FALSE(appeared.first().first().value<LauncherHelper *>()->isRegistered());
}

TEST_F(HelperManagerTest, ManagerMadeWithoutItsGlobalStaysInactiveUntilItComes)
{
    // The global has to be gone before the manager is made, or the round trip would find it and
    // activate the manager.
    removeGlobal("statusbar_helper_manager");
    StatusBarHelperManager manager;
    QSignalSpy appeared(&manager, &StatusBarHelperManager::statusBarHelperAppeared);
    roundTrip();
    EXPECT_FALSE(manager.isActive());
    EXPECT_TRUE(appeared.isEmpty());

    advertise("statusbar_helper_manager", 2);
    roundTrip();
    EXPECT_TRUE(manager.isActive());
    EXPECT_EQ(appeared.count(), QGuiApplication::screens().size());
}

TEST_F(HelperManagerTest, EveryRegisteredEventIsAnnouncedByHelperAndManager)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    auto window = createdWindow();
    // The event is addressed to the helper's compositor object, which exists only once a window
    // with a surface is bound.
    bound.helper->bindWindow(window.get());
    roundTrip();
    const uint64_t helperObject = latestHelper("get_launcher_helper");
    ASSERT_NE(helperObject, 0u);
    QSignalSpy managerRegistered(bound.manager.get(), &LauncherHelperManager::launcherHelperRegistered);
    QSignalSpy helperRegistered(bound.helper, &LauncherHelper::registeredChanged);

    send(helperObject, "registered");
    // Unlike the property events, a repeated registered event isn't compared with the current
    // state: both signals fire again although isRegistered() is already true.
    send(helperObject, "registered");

    EXPECT_EQ(managerRegistered.count(), 2);
    EXPECT_EQ(helperRegistered.count(), 2);
    EXPECT_TRUE(bound.helper->isRegistered());
}

TEST_F(HelperManagerTest, ManagerDestroyedWhileActiveAnnouncesEachHelperAndDestroysItsObject)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    auto window = createdWindow();
    bound.helper->bindWindow(window.get());
    // The counter is a local of the test, so it can still be read after the manager is gone.
    int disappeared = 0;
    QObject::connect(bound.manager.get(), &LauncherHelperManager::launcherHelperDisappeared,
                     [&disappeared] { ++disappeared; });

    // The disappearance is announced while the manager is being destroyed, and the helper that had
    // a window sends destroy for its object. Helpers for further screens are announced too, but
    // have no object to destroy.
    bound.manager.reset();
    roundTrip();

    EXPECT_EQ(disappeared, QGuiApplication::screens().size());
    EXPECT_THAT(requestLines("launcher_helper"),
                ElementsAre("get_launcher_helper new_id wl_surface wl_output", "destroy"));
}

TEST_F(HelperManagerTest, BindingNoWindowRequestsNothingButIsAnnounced)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    QSignalSpy bindedWindowChanged(bound.helper, &LauncherHelper::bindedWindowChanged);

    // The window was null before and stays null, yet the signal fires: it marks the call to
    // bindWindow(), not a change of value. With no window there is no helper object, so the
    // exposed value isn't sent.
    bound.helper->bindWindow(nullptr);
    bound.helper->setExposed(true);
    roundTrip();

    EXPECT_EQ(bindedWindowChanged.count(), 1);
    EXPECT_EQ(bound.helper->bindedWindow(), nullptr);
    EXPECT_TRUE(requestLines("launcher_helper").empty());
}

TEST_F(HelperManagerTest, BindingAgainDestroysTheEarlierHelperObjectFirst)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    auto window = createdWindow();
    QSignalSpy bindedWindowChanged(bound.helper, &LauncherHelper::bindedWindowChanged);

    bound.helper->bindWindow(window.get());
    roundTrip();
    const uint64_t first = latestHelper("get_launcher_helper");
    // Binding the same window again isn't a shortcut: the signal fires a second time and a new
    // object replaces the first.
    bound.helper->bindWindow(window.get());
    roundTrip();

    EXPECT_EQ(bindedWindowChanged.count(), 2);
    EXPECT_THAT(requestLines("launcher_helper"),
                ElementsAre("get_launcher_helper new_id wl_surface wl_output", "destroy",
                            "get_launcher_helper new_id wl_surface wl_output"));
    // The one destroy has to name the first object, not the one just requested.
    EXPECT_EQ(requests("destroy").at(0).at("helper").to_number<uint64_t>(), first);
    EXPECT_NE(latestHelper("get_launcher_helper"), first);
}

TEST_F(HelperManagerTest, WindowBoundBeforeAnotherNoLongerStartsTheHelperRequest)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    QWindow earlier;
    QWindow later;
    bound.helper->bindWindow(&earlier);
    // Neither window has a surface yet, so the helper is waiting for one. This call ends its wait
    // for the earlier window, whose creation below must send nothing.
    bound.helper->bindWindow(&later);

    earlier.create();
    roundTrip();
    EXPECT_TRUE(requestLines("launcher_helper").empty());

    later.create();
    roundTrip();
    EXPECT_THAT(requestLines("launcher_helper"), ElementsAre("get_launcher_helper new_id wl_surface wl_output"));
}

TEST_F(HelperManagerTest, WindowGoneAfterBindingLeavesTheHelperUnready)
{
    BoundLauncher bound = boundLauncher();
    ASSERT_NE(bound.helper, nullptr);
    auto window = createdWindow();
    bound.helper->bindWindow(window.get());
    roundTrip();

    // The helper notices the window's destruction by itself: bindedWindow() turns null instead of
    // dangling, and the value set afterwards isn't sent. Nor does a destroy request for the helper
    // object go out at this point.
    window.reset();
    bound.helper->setExposed(true);
    roundTrip();

    EXPECT_EQ(bound.helper->bindedWindow(), nullptr);
    EXPECT_THAT(requestLines("launcher_helper"), ElementsAre("get_launcher_helper new_id wl_surface wl_output"));
}

} // namespace
