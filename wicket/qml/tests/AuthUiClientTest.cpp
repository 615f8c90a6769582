#include "AuthUiClient.h"
#include "tests/DialogWorld.h"
#include "tests/TestHelpers.h"

#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QQmlProperty>
#include <QSignalSpy>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using DialogTest::DialogFixture;
using DialogTest::methodPage;
using DialogTest::read;
using WicketTest::MessageLog;

// The pelto method's step for both parts, as the daemon sends it.
QVariantMap peltoStep()
{
    // "input-request-type" arrives as the main part's state: the 3 here is the 3 that the one-map
    // test reads back. The page names carry no ".qml", while the files that installPage copies do.
    return {{"factor-name", "pelto"},   {"pre-page", "PeltoPrePage"}, {"auth-page", "MethodPagePelto"},
            {"info-page", "PeltoInfo"}, {"show-main-page", true},     {"cancel-enabled", true},
            {"input-request-type", 3}};
}

class DialogClient : public DialogFixture {
protected:
    std::string initialConfig() const override { return R"({"methods": {"SetRegistered": {"reply": true}}})"; }

    // The "SetResponse" calls' lists, oldest first.
    std::vector<boost::json::value> responses() const
    {
        // The first argument of each call is itself a list of answer maps, so one entry here can
        // hold no, one or two maps. at() throws when an argument is absent, which fails the test
        // instead of giving a shorter result.
        std::vector<boost::json::value> lists;
        for (const auto &call : calls("SetResponse"))
            lists.push_back(call.at("args").as_array().at(0));
        return lists;
    }
};

TEST_F(DialogClient, RegistersForTheUserATenthOfASecondAfterTheUidIsWritten)
{
    // The timer starts before the dialog exists, so creation, the delay and the D-Bus call all
    // count. Only a lower bound is checked, which a slow machine cannot break.
    QElapsedTimer sinceWritten;
    sinceWritten.start();
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    EXPECT_GE(sinceWritten.elapsed(), 90);

    // The first argument is a path made from the process id; for pid 42 the whole list serializes
    // to ["/pid/42",1000]. sendSteps addresses the dialog by this same path.
    const auto registrations = calls("SetRegistered");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(boost::json::serialize(registrations[0].at("args")),
              "[\"/pid/" + std::to_string(::getpid()) + "\",1000]");
    EXPECT_EQ(read(dialog.get(), "pid").toUInt(), uint(::getpid()));
    // The login comes from the passwd entry that the fixture adds for uid 1000. No step has
    // arrived yet, so the two flags below show the dialog's starting state.
    EXPECT_EQ(read(dialog.get(), "userLogin").toString(), "dialog-tester");
    EXPECT_TRUE(read(dialog.get(), "emergency").toBool());
    EXPECT_FALSE(read(dialog.get(), "showMainPage").toBool());
}

TEST_F(DialogClient, UidZeroEndsTheCheckAndRegistersNothing)
{
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    // A pending answer sets checkInProgress first; otherwise the false read after writing uid 0
    // would prove nothing.
    const QVariantMap password{{"password", "x"}};
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, password));
    EXPECT_TRUE(read(dialog.get(), "checkInProgress").toBool());

    QQmlProperty::write(dialog.get(), QStringLiteral("uid"), 0u);
    // Read without spinning: writing the uid has to end the check before the write returns.
    EXPECT_FALSE(read(dialog.get(), "checkInProgress").toBool());
    // Registrations keep their order: one for uid 0 would come before the next user's.
    QQmlProperty::write(dialog.get(), QStringLiteral("uid"), 1001u);
    // The count includes the registration for 1000 that registeredDialog waited for, so index 1 is
    // the first call made after it.
    ASSERT_TRUE(spinUntil([&] { return calls("SetRegistered").size() == 2; }));
    EXPECT_EQ(calls("SetRegistered")[1].at("args").as_array().at(1).to_number<int>(), 1001);
}

class RefusingDaemon : public DialogFixture {
protected:
    std::string initialConfig() const override { return R"({"methods": {"SetRegistered": {"reply": false}}})"; }
};

TEST_F(RefusingDaemon, RefusedRegistrationIsLogged)
{
    MessageLog log;
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(spinUntil([&] { return log.count(QtWarningMsg, QStringLiteral("failed:")) == 1; }));
}

TEST_F(DialogClient, OneMapStepShowsTheMethodsPagesWithOneInfoObject)
{
    // All three files that the step names must be there. A missing one would be replaced by a
    // built-in page or object, and a replaced info page would also emit nextMethod, which this
    // test expects to stay silent.
    for (const char *page : {"MethodPagePelto.qml", "PeltoPrePage.qml", "PeltoInfo.qml"})
        installPage("pelto", page);
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    QSignalSpy nextMethod(dialog.get(), SIGNAL(nextMethod()));
    sendSteps(dialog.get(), {peltoStep()});

    QObject *pre = part(dialog.get(), "prePart");
    QObject *main = part(dialog.get(), "mainPart");
    EXPECT_EQ(pageOf(main), methodPage("pelto", "MethodPagePelto"));
    EXPECT_EQ(pageOf(pre), methodPage("pelto", "PeltoPrePage"));
    // A single map serves both parts: each takes its own page from it, but they share one info
    // object. Comparing pointers proves the sharing, which equal property values would not.
    auto *info = read(main, "info").value<QObject *>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(read(pre, "info").value<QObject *>(), info);
    EXPECT_EQ(info->property("uid").toInt(), 1000);
    EXPECT_EQ(read(main, "state").toInt(), 3);
    EXPECT_EQ(read(main, "params").toMap().value("auth-page"), "MethodPagePelto");
    EXPECT_TRUE(read(dialog.get(), "showMainPage").toBool());
    EXPECT_FALSE(read(dialog.get(), "emergency").toBool());
    // The step allows cancelling and brings no "textForButton", so the button falls back to its
    // default text.
    EXPECT_EQ(read(dialog.get(), "textForButton").toString(), "Cancel");
    EXPECT_TRUE(nextMethod.isEmpty());

    // The info object follows the dialog's user.
    QQmlProperty::write(dialog.get(), QStringLiteral("uid"), 1001u);
    // The pointer was read before the uid changed, so this shows the existing object being updated
    // in place, with no new step.
    EXPECT_EQ(info->property("uid").toInt(), 1001);
}

TEST_F(DialogClient, TwoMapStepShowsTheMainPageWhenEitherMapAsks)
{
    installPage("pelto", "PeltoPrePage.qml");
    installPage("other", "OtherPage.qml");
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    // With two maps the first feeds the pre part and the second the main part. The pre map refuses
    // the main page and the other asks for it, so false and true must give true. The pre map's own
    // "auth-page" is not used.
    QVariantMap pre = peltoStep();
    pre["show-main-page"] = false;
    const QVariantMap main{{"factor-name", "other"}, {"auth-page", "OtherPage"}, {"show-main-page", true}};
    sendSteps(dialog.get(), {pre, main});
    EXPECT_TRUE(read(dialog.get(), "showMainPage").toBool());
    EXPECT_EQ(pageOf(part(dialog.get(), "prePart")), methodPage("pelto", "PeltoPrePage"));
    EXPECT_EQ(pageOf(part(dialog.get(), "mainPart")), methodPage("other", "OtherPage"));
}

TEST_F(DialogClient, ButtonTextFollowsTheStep)
{
    // SetUp has already made an engine under the earlier locale, so a new one replaces it after
    // the change and the dialog is made from that. TearDown puts the C locale back for later
    // tests.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    engine = newEngine();
    installPage("pelto", "PeltoInfo.qml");
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    struct Case {
        bool cancelEnabled;
        QVariant textForButton;
        QString text;
    };
    // The cases show the precedence. With cancelling disabled the emergency text wins even though
    // the step brings "pelto-call"; with it enabled the step's text is used; without one the
    // translated default appears.
    for (const Case &c : {Case{false, "pelto-call", "Notruf"}, Case{true, "pelto-call", "pelto:pelto-call"},
                          Case{true, QVariant(), "Abbrechen"}}) {
        QVariantMap step = peltoStep();
        step["cancel-enabled"] = c.cancelEnabled;
        // An invalid QVariant stands for a step without the key. It must be left out of the map,
        // since D-Bus cannot carry an invalid value.
        if (c.textForButton.isValid())
            step["textForButton"] = c.textForButton;
        sendSteps(dialog.get(), {step});
        EXPECT_EQ(read(dialog.get(), "textForButton").toString(), c.text) << c.text.toStdString();
        EXPECT_EQ(read(dialog.get(), "emergency").toBool(), !c.cancelEnabled);
    }
}

TEST_F(DialogClient, EmptyStepListTellsThatTheEncryptedStorageIsReady)
{
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    // No page is installed, so a built-in one is shown. Which one does not matter here, only that
    // the empty list leaves it unchanged.
    sendSteps(dialog.get(), {peltoStep()});
    const QString shown = pageOf(part(dialog.get(), "mainPart"));
    const QVariantMap pin{{"pin", "1234"}};
    // Starts a check, so that the false read after the empty list shows that the list ended it.
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, pin));
    QSignalSpy ready(dialog.get(), SIGNAL(luksDeviceReady()));
    sendSteps(dialog.get(), {});
    EXPECT_EQ(ready.size(), 1);
    EXPECT_FALSE(read(dialog.get(), "checkInProgress").toBool());
    EXPECT_EQ(pageOf(part(dialog.get(), "mainPart")), shown);
}

TEST_F(DialogClient, ResponsesCancelAndAbandonReachTheDaemon)
{
    // Only the info pages matter here: whether the parts share an info object decides the shape of
    // the answer.
    installPage("pelto", "PeltoInfo.qml");
    installPage("other", "OtherInfo.qml");
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    const QVariantMap password{{"password", "x"}};

    // Both parts show one info object: the answer goes alone.
    sendSteps(dialog.get(), {peltoStep()});
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, password));
    // The parts show different info objects: the pre part's empty answer goes first, unless the
    // answer comes from the pre page itself.
    sendSteps(dialog.get(), {peltoStep(), QVariantMap{{"factor-name", "other"}, {"info-page", "OtherInfo"}}});
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, password));
    // The false marks an answer from the pre page, so no empty map is put in front of it.
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, password), Q_ARG(bool, false));
    // An empty answer goes out as an empty list, not as a list of empty maps, even though the
    // parts' info objects differ.
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, QVariantMap()));
    EXPECT_TRUE(read(dialog.get(), "checkInProgress").toBool());
    ASSERT_TRUE(spinUntil([&] { return responses().size() == 4; }));
    const auto lists = responses();
    EXPECT_EQ(boost::json::serialize(lists[0]), R"([{"password":"x"}])");
    EXPECT_EQ(boost::json::serialize(lists[1]), R"([{},{"password":"x"}])");
    EXPECT_EQ(boost::json::serialize(lists[2]), R"([{"password":"x"}])");
    EXPECT_EQ(boost::json::serialize(lists[3]), "[]");

    // The check ends at once on this side. The two calls reach the daemon later and are awaited
    // together, so their order is not tested.
    QMetaObject::invokeMethod(dialog.get(), "cancel");
    EXPECT_FALSE(read(dialog.get(), "checkInProgress").toBool());
    QMetaObject::invokeMethod(dialog.get(), "mainPageAbandoned");
    ASSERT_TRUE(spinUntil([&] { return calls("Cancel").size() == 1 && calls("MainPageAbandoned").size() == 1; }));
}

TEST_F(DialogClient, DaemonThatLeavesShowsTheFailurePageAndOneThatReturnsGetsANewRegistration)
{
    // Without these files the main part would show AuthFailed from the start, and its appearance
    // after the daemon leaves would prove nothing.
    for (const char *page : {"MethodPagePelto.qml", "PeltoPrePage.qml", "PeltoInfo.qml"})
        installPage("pelto", page);
    auto dialog = registeredDialog(1000);
    ASSERT_TRUE(dialog);
    sendSteps(dialog.get(), {peltoStep()});
    QObject *pre = part(dialog.get(), "prePart");
    QObject *main = part(dialog.get(), "mainPart");

    control(QStringLiteral("Leave"));
    // The dialog learns of the closed socket and of the lost name on two connections.
    ASSERT_TRUE(spinUntil([&] {
        // Result code 1 alone is not enough to go on: the setResponse below must find the
        // connection already closed.
        return read(main, "resultCode").toInt() == 1 &&
               !QDBusConnection(QStringLiteral("wicketd_p2p_ui_client")).isConnected();
    }));
    // The main part keeps an info object for the user but loses its parameters, while the pre part
    // is emptied completely.
    EXPECT_EQ(pageOf(main), DialogTest::builtinPage("AuthFailed"));
    EXPECT_EQ(read(main, "state").toInt(), 1);
    EXPECT_EQ(read(main, "info").value<QObject *>()->property("uid").toInt(), 1000);
    EXPECT_TRUE(read(main, "params").toMap().isEmpty());
    EXPECT_EQ(pageOf(pre), QString());
    EXPECT_EQ(read(pre, "info").value<QObject *>(), nullptr);
    EXPECT_EQ(read(pre, "state").toInt(), 0);
    EXPECT_TRUE(read(dialog.get(), "emergency").toBool());
    EXPECT_FALSE(read(dialog.get(), "showMainPage").toBool());

    MessageLog log;
    const QVariantMap password{{"password", "x"}};
    // With nobody to answer, the response is dropped with a warning and no check starts, as
    // nothing would end it.
    QMetaObject::invokeMethod(dialog.get(), "setResponse", Q_ARG(QVariantMap, password));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("no active connection")), 1);
    EXPECT_FALSE(read(dialog.get(), "checkInProgress").toBool());

    control(QStringLiteral("Return"), {0u});
    // Nothing writes the uid again: the dialog registers by itself when the daemon is back, with
    // the same path and user.
    ASSERT_TRUE(spinUntil([&] { return calls("SetRegistered").size() == 2; }));
    EXPECT_EQ(calls("SetRegistered")[1].at("args"), calls("SetRegistered")[0].at("args"));
    sendSteps(dialog.get(), {peltoStep()});
    EXPECT_EQ(pageOf(main), methodPage("pelto", "MethodPagePelto"));
}

// A dialog made outside QML has no engine to make pages with.
TEST_F(DialogClient, DialogWithoutAnEngineEndsTheProcessAtItsFirstStep)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The step has to end the process with code 22 during the last wait; if that wait runs out,
    // exit code 0 fails the test. `self` is static because std::atexit takes a plain function
    // pointer, so the lambda cannot capture, and std::exit does not destroy the fixture.
    EXPECT_EXIT(
        {
            // The stand-in that this child started holds the child's end of the pipe to the parent
            // test, which waits for it to close: it goes with the child.
            static auto *self = this;
            std::atexit([] { self->daemon.reset(); });
            AuthUiClient dialog;
            dialog.setUid(1000);
            spinUntil([&] { return calls("SetRegistered").size() == 1; });
            control(QStringLiteral("SendNextMethod"),
                    {QStringLiteral("/pid/%1").arg(::getpid()), QVariant::fromValue(QVariantList{peltoStep()})});
            spinUntil([] { return false; });
            std::exit(0);
        },
        testing::ExitedWithCode(22), "getQmlEngine.*cannot get engine");
}

} // namespace
