// A tab inside a QML item of a window: minimising hides the tab, restoring brings the page back,
// and a locked device keeps both the tab and the window where they are.
#include "tests/TabWorld.h"

#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUrl>
#include <memory>

using namespace TabTest;

namespace {

// The root item copies the url of loadEnd into its ended property, so a test can read from C++
// that the signal reached QML. createItem finds the tab by the objectName "tab".
const QByteArray TabInItem = R"(
import QtQuick 2.0
import EmbedTabTest 1.0
Item {
    id: root
    property string ended
    EmbedTab { objectName: "tab"; onLoadEnd: root.ended = url }
}
)";

// SetUp runs before each test, but the static local makes the registration happen once per
// process.
void registerTypes()
{
    static const int once = qmlRegisterType<ActionListTab>("EmbedTabTest", 1, 0, "EmbedTab");
    (void)once;
}

// The windowing system grants activation through the event loop, so the request alone proves
// nothing; callers must check the result before they rely on an active window.
bool showActive(QWindow &window)
{
    window.show();
    window.requestActivate();
    return spinUntil([&] { return window.isActive(); });
}

} // namespace

class WindowTab : public TabFixture {
protected:
    void SetUp() override
    {
        TabFixture::SetUp();
        registerTypes();
        window.resize(100, 100);
    }

    /// Creates the QML item with its tab; `into` shows it in that window from the start.
    EmbedTabBase *createItem(QQuickWindow *into, const QByteArray &qml = TabInItem)
    {
        // The component may go at the end of this function: the created object belongs to root,
        // not to the component.
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        // Creation is split in two so that the item can be put into its window before
        // completeCreate runs the completion handlers. A plain create() would finish the tab while
        // it still had no window.
        QObject *object = component.beginCreate(engine.rootContext());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        // root owns the whole tree, and a second createItem would delete the first one. The
        // returned tab is part of that tree, so it is valid only as long as root holds it.
        root.reset(object);
        // setParentItem sets the visual parent only and leaves ownership with root. Without a
        // target window, or when the root object is no QQuickItem, the step is skipped.
        if (auto *rootItem = qobject_cast<QQuickItem *>(object); rootItem && into)
            rootItem->setParentItem(into->contentItem());
        component.completeCreate();
        // The tab is either the root object itself, as in
        // TabWithoutAnItemAncestorHasNoWindowHandling, or a descendant found by name. The result
        // is null if neither exists, so tests check it.
        auto *tab = qobject_cast<EmbedTabBase *>(object);
        return tab ? tab : object->findChild<EmbedTabBase *>(QStringLiteral("tab"));
    }

    // Null when the root object is no QQuickItem, so use it only with QML such as TabInItem.
    QQuickItem *item() const { return qobject_cast<QQuickItem *>(root.get()); }

    /// Waits until both window handlers have run after the last change, so that a test can see
    /// what they did not do.
    bool settled(int visibilityLines, int activeLines) const
    {
        // Both numbers are totals over the log, not increments: to wait for one more line, pass
        // the earlier count plus one. Passing 0 makes that half of the condition true at once.
        return spinUntil([&] {
            return log.count("Window visibility:") >= visibilityLines && log.count("Window active:") >= activeLines;
        });
    }

    QString url(const std::string &name = "page.html") const
    {
        return QUrl::fromLocalFile(QString::fromStdString(dir.write(name, "<html>tab</html>").string())).toString();
    }

    // Members are destroyed in reverse order, so root and its tab go first, then the window, and
    // the engine that their QML runs in goes last.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> root;
};

TEST_F(WindowTab, MinimisingHidesTheTabAndRestoringSendsThePageAgain)
{
    ASSERT_TRUE(showActive(window));
    EmbedTabBase *tab = createItem(&window);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(log.contains("Found parent QML's window:"));
    const QString page = url();

    tab->open(page);
    ASSERT_TRUE(spinUntil([&] { return item()->property("ended").toString() == page; })) << "loadEnd reaches QML";
    EXPECT_EQ(calls("LoadPage")[0]["args"].toArray(), (QJsonArray{page, true}));

    // The clock starts before the window is minimised, so the measured time covers the whole way
    // to the hide call. The bound of 90 leaves ten milliseconds below the stated 100 for a timer
    // that fires a little early.
    QElapsedTimer clock;
    clock.start();
    window.showMinimized();
    ASSERT_TRUE(waitForCalls("HideEmbedTab", 1));
    EXPECT_GE(clock.elapsed(), 90) << "the window settles for 100 ms first";
    EXPECT_EQ(calls("LoadPage").size(), 1);

    window.showNormal();
    // The second LoadPage is the one sent by restoring; it must carry the same page and flag as
    // the first, since open() is not called again.
    ASSERT_TRUE(waitForCalls("LoadPage", 2));
    EXPECT_EQ(calls("LoadPage")[1]["args"].toArray(), (QJsonArray{page, true}));
    ASSERT_TRUE(showActive(window));
    ASSERT_TRUE(settled(log.count("Window visibility:"), log.count("Window active:")));
    // Taken after the restore, so that the later comparison shows only what losing the focus does.
    const int loads = calls("LoadPage").size();

    QWindow other;
    // The count is read before the focus moves. Waiting for one line more proves that the handler
    // ran for the deactivation; without that wait the unchanged call counts could just mean that
    // the test looked too early.
    const int activeLines = log.count("Window active:");
    ASSERT_TRUE(showActive(other));
    ASSERT_TRUE(settled(0, activeLines + 1));
    EXPECT_FALSE(window.isActive());
    EXPECT_EQ(calls("LoadPage").size(), loads) << "deactivating without minimising sends nothing";
    EXPECT_EQ(calls("HideEmbedTab").size(), 1);
}

TEST_F(WindowTab, WindowFoundLaterThroughWindowChangedOnlyOnce)
{
    EmbedTabBase *tab = createItem(nullptr);
    ASSERT_TRUE(tab);
    EXPECT_FALSE(log.contains("Found"));

    // Moving the item under a window's content item emits windowChanged during the call, so the
    // log can be checked below without a wait. The second move must add no further line.
    item()->setParentItem(window.contentItem());
    QQuickWindow second;
    item()->setParentItem(second.contentItem());

    EXPECT_EQ(log.count("Found window via windowChanged:"), 1);
    // Both windows are shown, and the first is activated last. Had the tab moved on to the second
    // window, minimising the first would bring no HideEmbedTab and the wait below would fail.
    ASSERT_TRUE(showActive(second));
    ASSERT_TRUE(showActive(window));
    tab->open(url());
    ASSERT_TRUE(waitForCalls("LoadPage", 1));
    window.showMinimized();
    ASSERT_TRUE(waitForCalls("HideEmbedTab", 1)) << "the first window stays the tab's";
}

TEST_F(WindowTab, TabWithoutAnItemAncestorHasNoWindowHandling)
{
    // The tab is the root object here, so there is no enclosing item through which a window could
    // be found.
    EmbedTabBase *tab = createItem(nullptr, "import EmbedTabTest 1.0\nEmbedTab {}");
    ASSERT_TRUE(tab);
    EXPECT_TRUE(log.contains("No parent QML Item with window found."));
}

TEST_F(WindowTab, RestoreAfterClosedFindsNoUrl)
{
    ASSERT_TRUE(showActive(window));
    EmbedTabBase *tab = createItem(&window);
    QSignalSpy closed(tab, &IEmbedTab::closed);
    tab->open(url());
    ASSERT_TRUE(waitForCalls("LoadPage", 1));

    emitFromProgram(*tab, "Closed");
    // The close must have been handled before the window is minimised; otherwise the tab might
    // still hold its url when it is restored.
    ASSERT_TRUE(spinUntil([&] { return closed.size() == 1; }));
    window.showMinimized();
    ASSERT_TRUE(waitForCalls("HideEmbedTab", 1));
    window.showNormal();

    // The log line shows that resuming was tried. Only after it does the unchanged LoadPage count
    // mean that nothing was sent, rather than that nothing was sent yet.
    ASSERT_TRUE(spinUntil([&] { return log.contains("EmbedTabBase::resumeInteraction called with empty URL"); }));
    EXPECT_EQ(calls("LoadPage").size(), 1);
}

TEST_F(WindowTab, MinimisingReportsOnlyARunningProgramWithoutProxy)
{
    // Set before open(), so that the program is started with this configuration.
    configure(R"({"introspection": false})");
    ASSERT_TRUE(showActive(window));
    EmbedTabBase *tab = createItem(&window);
    QSignalSpy errors(tab, &IEmbedTab::loadError);

    window.showMinimized();
    // The tab was created after the window was shown, so minimising is expected to give the first
    // visibility line and restoring the second.
    ASSERT_TRUE(settled(1, 0));
    EXPECT_TRUE(errors.isEmpty()) << "no program runs: nothing to hide";
    window.showNormal();
    ASSERT_TRUE(settled(2, 0));

    const QString page = url();
    tab->open(page);
    // The first error comes from open() itself. Waiting for it separates it from the second one,
    // which minimising must add at index 1 with the page's url.
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 1; }));
    window.showMinimized();
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(errors.at(1).at(0).toString(), page);
    EXPECT_EQ(errors.at(1).at(1).value<LoadError::LoadErrorType>(), LoadError::UnknownError);
    EXPECT_TRUE(calls("HideEmbedTab").isEmpty());
}

TEST_F(WindowTab, RefusedHideIsReportedAsUnknownError)
{
    // Only HideEmbedTab is answered with a D-Bus error. LoadPage still succeeds, so the one error
    // expected below, at index 0, can come only from hiding.
    configure(R"({"methods": {"HideEmbedTab": {"error": {"name": "ru.talvoros.EmbedTab.Error.Busy"}}}})");
    ASSERT_TRUE(showActive(window));
    EmbedTabBase *tab = createItem(&window);
    QSignalSpy errors(tab, &IEmbedTab::loadError);
    const QString page = url();
    tab->open(page);
    ASSERT_TRUE(waitForCalls("LoadPage", 1));

    window.showMinimized();

    ASSERT_TRUE(spinUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors.at(0).at(0).toString(), page);
    EXPECT_EQ(errors.at(0).at(1).value<LoadError::LoadErrorType>(), LoadError::UnknownError);
    // The refused call is recorded too, and a count of one shows that it was not repeated.
    EXPECT_EQ(calls("HideEmbedTab").size(), 1);
}

/// How the device becomes locked: by the daemon's first answer, or by its signal later.
enum class LockedBy { GetState, StateChanged };

class LockedDevice : public WindowTab, public testing::WithParamInterface<LockedBy> {
protected:
    void SetUp() override
    {
        WindowTab::SetUp();
        // A skip in the base SetUp returns from that function only, so the derived one has to stop
        // by itself before it starts a daemon.
        if (IsSkipped())
            return;
        const std::string socket = (dir / "wicketd.socket").string();
        // For GetState the configuration becomes {"socket": "unix:path=DIR/wicketd.socket",
        // "methods": {"GetState": {"reply": 2}}}. For StateChanged the methods part is left out,
        // and the test expects state 0 first.
        const std::string state = GetParam() == LockedBy::GetState ? R"(, "methods": {"GetState": {"reply": 2}})" : "";
        daemon = std::make_unique<TestSupport::StandIn>("wicketd-standin", systemBusAddress(), "ru.zyl.AuthService",
                                                        R"({"socket": "unix:path=)" + socket + "\"" + state + "}");
    }

    void setDeviceState(int state)
    {
        const QString owner =
            QDBusConnection::systemBus().interface()->serviceOwner(QStringLiteral("ru.zyl.AuthService"));
        QDBusMessage call = QDBusMessage::createMethodCall(owner, QStringLiteral("/ru/zyl/AuthService"),
                                                           QStringLiteral("ru.zyl.Talvor.StandIn.WicketdControl"),
                                                           QStringLiteral("EmitStateChanged"));
        call.setArguments({state});
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
        ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("Device-lock state: %1").arg(state)); }));
    }

    // A member of the derived fixture, so it is destroyed before the tab and the window of the
    // base.
    std::unique_ptr<TestSupport::StandIn> daemon;
};

TEST_P(LockedDevice, RestoringSendsNothingAndHideAppLeavesTheWindow)
{
    ASSERT_TRUE(showActive(window));
    EmbedTabBase *tab = createItem(&window);
    QSignalSpy hideApp(tab, &IEmbedTab::hideApp);
    // The first answer, 0, has to be in before the signal is sent. Otherwise a late answer could
    // overwrite the locked state with 0.
    if (GetParam() == LockedBy::StateChanged) {
        ASSERT_TRUE(spinUntil([&] { return log.contains("Device-lock state: 0"); }));
        setDeviceState(2);
    }
    ASSERT_TRUE(spinUntil([&] { return log.contains("Device-lock state: 2"); }));
    tab->open(url());
    ASSERT_TRUE(waitForCalls("LoadPage", 1));

    window.showMinimized();
    ASSERT_TRUE(waitForCalls("HideEmbedTab", 1)) << "minimising still hides the tab";
    EXPECT_TRUE(log.contains("Window was hided"));
    // Counted after the hide, so the wait for one more line below is met by the restore and not by
    // the minimising.
    const int visibilityLines = log.count("Window visibility:");
    window.showNormal();
    window.requestActivate();
    ASSERT_TRUE(settled(visibilityLines + 1, 0));
    emitFromProgram(*tab, "HideApp");
    // The tab still passes the signal on to its own listeners while locked; only the window is
    // left alone. Waiting for it makes sure the program's signal was handled before the log is
    // checked for lowering.
    ASSERT_TRUE(spinUntil([&] { return hideApp.size() == 1; }));

    EXPECT_EQ(calls("LoadPage").size(), 1) << "a locked device keeps the tab hidden";
    EXPECT_FALSE(log.contains("Lowering the window"));

    setDeviceState(0);
    // The same signal again, now with state 0, must lower the window, which ties the earlier
    // difference to the device state.
    emitFromProgram(*tab, "HideApp");
    ASSERT_TRUE(spinUntil([&] { return hideApp.size() == 2; }));
    EXPECT_TRUE(log.contains("Lowering the window"));
}

INSTANTIATE_TEST_SUITE_P(Lock, LockedDevice, testing::Values(LockedBy::GetState, LockedBy::StateChanged),
                         [](const auto &info) {
                             // The suffix becomes part of the test name, as in
                             // Lock/LockedDevice.RestoringSendsNothingAndHideAppLeavesTheWindow/ByGetState.
                             // GoogleTest accepts only letters, digits and underscores here.
                             return std::string(info.param == LockedBy::GetState ? "ByGetState" : "ByStateChanged");
                         });
