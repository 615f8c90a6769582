#include "Call.h"
#include "support/BusNames.h"
#include "support/qt/SpinUntil.h"
#include "tests/LatchscreenWorld.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <resourceqt5/ResourceSet.h>

using namespace LatchscreenTest;
using Talvor::Call;

namespace {

const QString Modem = QStringLiteral("/ril_0");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

/// Every message the code under test logs, for the texts the call flow promises.
QStringList &logged()
{
    // A message handler is a plain function without captures, so the list it fills has to be
    // reachable without the fixture.
    static QStringList messages;
    return messages;
}

// Nothing is passed on to the previous handler, so while a test runs its messages show up only
// where a failure text prints the list.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged().append(message);
}

bool wasLogged(const QString &text)
{
    return std::any_of(logged().begin(), logged().end(), [&](const QString &line) { return line.contains(text); });
}

/// oFono as dbusmock's template plays it (modem "/ril_0", emergency numbers 911 and 13373), with
/// the device's modem manager on "/" and a Dial that answers an object path, as oFono's does.
class CallTest : public testing::Test {
protected:
    // Runs before the first SetUp of the suite, ahead of the first use of
    // QDBusConnection::systemBus(), which Qt opens once and then shares within the process.
    static void SetUpTestSuite() { processSystemBus(); }

    void SetUp() override
    {
        logged().clear();
        previousHandler = qInstallMessageHandler(keepMessage);
        ofono = std::make_unique<TestSupport::Process>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "ofono"},
            TestSupport::ProcessOptions{}, (mockLog / "out").string(), (mockLog / "err").string());
        // The mock must own its name before the methods below can be added to it. A failure here
        // ends SetUp, and the test body is then skipped.
        ASSERT_TRUE(TestSupport::waitForNameOwner(address(), "org.ofono")) << "the oFono mock did not start";
        addMethod(QStringLiteral("/"), QStringLiteral("org.tuvomobile.ofono.ModemManager"),
                  QStringLiteral("GetAvailableModems"), QString(), QStringLiteral("ao"),
                  QStringLiteral("ret = ['/ril_0']"));
        // The fixed path in this answer is the one that a later CallRemoved signal must carry to
        // end the call.
        addMethod(Modem, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("Dial"), QStringLiteral("ss"),
                  QStringLiteral("o"), QStringLiteral("ret = '/ril_0/voicecall01'"));
        // With no code it answers an empty reply, but the mock still records the call, which is
        // what the tests count.
        addMethod(Modem, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("HangupAll"), QString(),
                  QString(), QString());
        routes =
            std::make_unique<TestSupport::StandIn>("routemanager-standin", address(), "org.tuvomobile.Route.Manager");
    }

    void TearDown() override { qInstallMessageHandler(previousHandler); }

    static std::string address() { return processSystemBus().address(); }

    /// The resource policy, answering Acquire as `acquire` (a behaviour of the stand-ins' scripts) says.
    void startPolicy(const std::string &acquire = "{}")
    {
        // The argument is pasted in as JSON: `{"delayMs": 400}` gives `{"methods": {"Acquire":
        // {"delayMs": 400}}}`, and the default `{}` leaves Acquire without special behaviour.
        policy = std::make_unique<TestSupport::StandIn>("ohm-standin", address(), "org.freedesktop.ohm",
                                                        R"({"methods": {"Acquire": )" + acquire + "}}");
    }

    // The assertion returns from this helper alone: a failed mock call marks the test as failed,
    // but its caller carries on.
    static void mock(const QString &path, const QString &member, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.ofono"), path, MockInterface, member);
        call.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // `in` and `out` are D-Bus signatures, and `code` is Python whose `ret` becomes the reply.
    // Tests also use this to replace a method that the mock already has, which changes its answer
    // from then on.
    static void addMethod(const QString &path, const QString &interface, const QString &name, const QString &in,
                          const QString &out, const QString &code)
    {
        mock(path, QStringLiteral("AddMethod"), {interface, name, in, out, code});
    }

    /// The arguments of each call of the modem's method that the mock saw.
    static std::vector<QStringList> modemCalls(const QString &method)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.ofono"), Modem, MockInterface,
                                                           QStringLiteral("GetMethodCalls"));
        call << method;
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        std::vector<QStringList> calls;
        // The reply is an array of structures, each a time stamp followed by the list of
        // arguments. The time is read only to get past it, since the fields must be taken in
        // order.
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> arguments;
            list.endStructure();
            QStringList texts;
            // Turned into text for easy comparison: a Dial with a number and an empty second
            // argument becomes {"911", ""}.
            for (const QVariant &argument : arguments)
                texts.append(argument.toString());
            calls.push_back(texts);
        }
        list.endArray();
        return calls;
    }

    // Joins the member and its first argument, so Enable called with "emergencycall" gives "Enable
    // emergencycall". A record without arguments would make at(0) throw.
    std::vector<std::string> routeCalls() const
    {
        std::vector<std::string> calls;
        for (const auto &record : routes->records())
            calls.push_back(std::string(record.at("member").as_string()) + " " +
                            std::string(record.at("args").as_array().at(0).as_string()));
        return calls;
    }

    static void sendRoute(const QString &route)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.tuvomobile.Route.Manager"), QStringLiteral("/org/tuvomobile/Route/Manager"),
            QStringLiteral("ru.zyl.Talvor.StandIn.RouteManagerControl"), QStringLiteral("sendAudioRouteChanged"));
        call << route << 0u;
        QDBusConnection::systemBus().call(call);
    }

    QtMessageHandler previousHandler = nullptr;
    // Declared before the processes so that it is destroyed after them: the oFono mock writes its
    // output into this folder.
    TestSupport::TempDir mockLog{"latchscreen-ofono"};
    std::unique_ptr<TestSupport::Process> ofono;
    std::unique_ptr<TestSupport::StandIn> routes;
    std::unique_ptr<TestSupport::StandIn> policy;
};

TEST_F(CallTest, DialsAnEmergencyNumberAndHangsUp)
{
    startPolicy();
    Call call;
    std::vector<Call::Status> statuses;
    // Recorded from the signal, because spinning until Calling would not show which states came
    // before it.
    QObject::connect(&call, &Call::statusChanged, [&] { statuses.push_back(call.status()); });

    call.makeCall(QStringLiteral("911"));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; })) << logged().join('\n').toStdString();
    EXPECT_EQ(statuses, (std::vector<Call::Status>{Call::Initializing, Call::Calling}));
    EXPECT_EQ(modemCalls(QStringLiteral("Dial")), (std::vector<QStringList>{{"911", ""}}));
    EXPECT_EQ(routeCalls(), std::vector<std::string>{"Enable emergencycall"});
    EXPECT_TRUE(call.calling());

    call.endCall();
    // Checked without spinning: endCall() must have set the status and sent its hang-up and route
    // calls by the time it returns.
    EXPECT_EQ(call.status(), Call::Ended);
    EXPECT_FALSE(call.calling());
    EXPECT_EQ(modemCalls(QStringLiteral("HangupAll")).size(), 1u);
    EXPECT_EQ(routeCalls(), (std::vector<std::string>{"Enable emergencycall", "Disable emergencycall"}));
    // The release may reach the policy later than endCall() returns, so this waits for a second
    // record after Acquire.
    EXPECT_EQ(policy->waitForRecords(2).back().at("member").as_string(), "Release");
}

// One answer of the policy and its outcome. `log` is the text that a case without a dial waits
// for; the cases that dial leave it empty.
struct GrantCase {
    const char *name;
    const char *acquire;
    bool dials;
    Call::Status status;
    const char *log;
};

// The test library finds this overload by argument type and prints the name; without it, a failing
// row would appear as raw bytes.
void PrintTo(const GrantCase &row, std::ostream *out)
{
    *out << row.name;
}

class CallGrantOrder : public CallTest, public testing::WithParamInterface<GrantCase> {};

TEST_P(CallGrantOrder, DialsOnlyOnceNumbersAndResourcesAreBothThere)
{
    const GrantCase &row = GetParam();
    startPolicy(row.acquire);
    Call call;
    call.makeCall(QStringLiteral("13373"));
    policy->waitForRecords(1);
    if (row.dials) {
        ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; })) << logged().join('\n').toStdString();
    } else {
        // The status cannot serve as the signal here: in the "PlaybackOnly" case it stays at
        // Initializing, so a wait for it could end before the policy's answer arrives. The log
        // text marks that the answer was handled.
        ASSERT_TRUE(spinUntil([&] { return wasLogged(QString::fromLatin1(row.log)); }))
            << logged().join('\n').toStdString();
        // Once the resources have failed, no later answer of the modem dials.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(call.status(), row.status);
    EXPECT_EQ(modemCalls(QStringLiteral("Dial")).size(), row.dials ? 1u : 0u);
}

// The 400 ms delay lets the modem's numbers arrive before the grant, and the first row covers the
// opposite order. A partial grant leaves the call at Initializing, while a denial or an error
// moves it to Error. The names become part of the test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(Cases, CallGrantOrder,
                         testing::Values(GrantCase{"GrantBeforeTheNumbers", "{}", true, Call::Calling, ""},
                                         GrantCase{"GrantAfterTheNumbers", R"({"delayMs": 400})", true, Call::Calling,
                                                   ""},
                                         GrantCase{"PlaybackOnly", R"({"reply": {"granted": ["AudioPlayback"]}})",
                                                   false, Call::Initializing, "Cant acquire audio resources"},
                                         GrantCase{"Denied", R"({"reply": {"denied": true}})", false, Call::Error,
                                                   "Previously requested resource denied"},
                                         GrantCase{"Error", R"({"reply": {"error": 5, "message": "x"}})", false,
                                                   Call::Error, "ResourceError[5] x"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CallTest, ChecksTheNumberAgainstTheModemsEmergencyNumbers)
{
    startPolicy();
    Call wrong;
    QSignalSpy refused(&wrong, &Call::wrongEmergencyNumber);
    wrong.makeCall(QStringLiteral("555"));
    ASSERT_TRUE(spinUntil([&] { return wrong.status() == Call::InvalidNumber; }));
    // The mock announces "Online" again when it is set, and each announcement checks the number anew.
    EXPECT_GE(refused.count(), 1);
    EXPECT_FALSE(wrong.calling());

    Call any;
    // An empty number dials 112, although the mock's own list has just 911 and 13373.
    any.makeCall(QString());
    ASSERT_TRUE(spinUntil([&] { return any.status() == Call::Calling; })) << logged().join('\n').toStdString();
    // The exact list also shows that 555 was never dialled, since the mock's record covers both
    // calls of this test.
    EXPECT_EQ(modemCalls(QStringLiteral("Dial")), (std::vector<QStringList>{{"112", ""}}));
}

TEST_F(CallTest, AModemWithoutANumberListStillDials)
{
    startPolicy();
    // Replaces the template's properties with an empty dictionary, so no emergency numbers are
    // reported. The signature is spelled out because Python's D-Bus binding cannot infer types
    // from an empty dictionary.
    addMethod(Modem, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("GetProperties"), QString(),
              QStringLiteral("a{sv}"), QStringLiteral("ret = dbus.Dictionary({}, signature='sv')"));
    Call call;
    // The same number that is refused when the modem does report a list.
    call.makeCall(QStringLiteral("555"));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; })) << logged().join('\n').toStdString();
    EXPECT_TRUE(wasLogged(QStringLiteral("List of emergency numbers was not found! Not checking the number.")));
}

TEST_F(CallTest, ANewNumberDuringTheSetUpIsTheOneDialled)
{
    // The delay holds the first call in its set-up, so the second makeCall() arrives before
    // anything has been dialled.
    startPolicy(R"({"delayMs": 400})");
    Call call;
    call.makeCall(QStringLiteral("13373"));
    call.makeCall(QStringLiteral("911"));
    EXPECT_TRUE(wasLogged(QStringLiteral("Already calling")));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; })) << logged().join('\n').toStdString();
    // A single Dial with 911 shows that the second request changed the number without starting
    // another call.
    EXPECT_EQ(modemCalls(QStringLiteral("Dial")), (std::vector<QStringList>{{"911", ""}}));
}

TEST_F(CallTest, FollowsTheModemAndTheCallsItRemoves)
{
    startPolicy();
    Call call;
    call.makeCall(QStringLiteral("911"));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; }));

    const auto removed = [&](const QString &path) {
        mock(Modem, QStringLiteral("EmitSignal"),
             {QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("CallRemoved"), QStringLiteral("o"),
              QVariantList{QVariant::fromValue(QDBusObjectPath(path))}});
    };
    // A call that is not ours goes first. Signals from one sender arrive in order, so by the time
    // the second removal ends the call, this one has been handled too.
    removed(QStringLiteral("/ril_0/voicecall07"));
    removed(QStringLiteral("/ril_0/voicecall01"));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Ended; }));
    EXPECT_TRUE(wasLogged(QStringLiteral("The other end ended the call or there was an error")));
    // Exactly one match for two removals: the foreign path must not be logged as the end of this
    // call.
    EXPECT_EQ(std::count(logged().begin(), logged().end(),
                         QStringLiteral("The other end ended the call or there was an error")),
              1);

    call.makeCall(QStringLiteral("911"));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; }));
    EXPECT_EQ(call.findChildren<ResourcePolicy::ResourceSet *>().size(), 1) << "the second call reuses the set";
    // The property's value is wrapped in a QDBusVariant to fit the "v" of the signature "sv"; a
    // bare bool would be sent as "b".
    mock(Modem, QStringLiteral("EmitSignal"),
         {QStringLiteral("org.ofono.Modem"), QStringLiteral("PropertyChanged"), QStringLiteral("sv"),
          QVariantList{QStringLiteral("Online"), QVariant::fromValue(QDBusVariant(false))}});
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Error; }));
    EXPECT_TRUE(modemCalls(QStringLiteral("HangupAll")).empty()) << "a modem gone offline is not hung up";
    // The order shows that the first call gave its resources back when it ended and that the
    // second acquired them again through the same set.
    EXPECT_EQ(members(policy->waitForRecords(3)), (std::vector<std::string>{"Acquire", "Release", "Acquire"}));
}

TEST_F(CallTest, EndingBeforeTheDialAndFailingSetUpsPlaceNoCall)
{
    // Five seconds keep the grant away while the first call is ended, so that call is still in its
    // set-up.
    startPolicy(R"({"delayMs": 5000})");
    Call early;
    early.makeCall(QStringLiteral("911"));
    early.endCall();
    EXPECT_EQ(early.status(), Call::Ended);
    EXPECT_FALSE(early.calling());

    // From here on the modem query raises an error, which affects only the second call: the first
    // has already made its query and ended.
    addMethod(QStringLiteral("/"), QStringLiteral("org.tuvomobile.ofono.ModemManager"),
              QStringLiteral("GetAvailableModems"), QString(), QStringLiteral("ao"),
              QStringLiteral("raise dbus.exceptions.DBusException('no modem', name='org.ofono.Error.Failed')"));
    Call failing;
    failing.makeCall(QStringLiteral("911"));
    // No spinning is needed, as makeCall() has the modem manager's failure in hand before it
    // returns.
    EXPECT_EQ(failing.status(), Call::Error);
    EXPECT_FALSE(failing.calling());
    EXPECT_TRUE(wasLogged(QStringLiteral("Could not read available modems: org.ofono.Error.Failed: no modem")));
    // These two checks cover both calls: ending one before its dial and failing the other must
    // leave nothing to hang up and nothing dialled.
    EXPECT_TRUE(modemCalls(QStringLiteral("HangupAll")).empty());
    EXPECT_TRUE(modemCalls(QStringLiteral("Dial")).empty());
}

TEST_F(CallTest, TheSpeakerFollowsTheRouteManager)
{
    startPolicy();
    Call call;
    call.toggleSpeaker();
    call.enableSpeaker();
    EXPECT_TRUE(routeCalls().empty()) << "no route manager before the first call";

    call.makeCall(QStringLiteral("911"));
    ASSERT_TRUE(spinUntil([&] { return call.status() == Call::Calling; }));
    QSignalSpy changes(&call, &Call::speakerEnabledChanged);
    sendRoute(QStringLiteral("speaker"));
    ASSERT_TRUE(spinUntil([&] { return call.speakerEnabled(); }));
    sendRoute(QStringLiteral("speaker"));
    sendRoute(QStringLiteral("bluetooth"));
    sendRoute(QStringLiteral("earpiece"));
    ASSERT_TRUE(spinUntil([&] { return !call.speakerEnabled(); }));
    // The first "speaker" turns the state on and the later routes turn it off, which makes two
    // changes. The repeated "speaker" must not emit a third.
    EXPECT_EQ(changes.count(), 2);

    // The speaker is off at this point, so toggling has to ask for it to be enabled.
    call.toggleSpeaker();
    EXPECT_EQ(routeCalls().back(), "Enable speaker");
}

TEST_F(CallTest, ACallThatHoldsResourcesWithoutCallingGivesThemBackWhenDestroyed)
{
    startPolicy();
    auto call = std::make_unique<Call>();
    auto *resources = call->findChild<ResourcePolicy::ResourceSet *>();
    // The resource set does not exist yet: makeCall() creates it, not the constructor.
    EXPECT_EQ(resources, nullptr);
    call->makeCall(QStringLiteral("555"));
    resources = call->findChild<ResourcePolicy::ResourceSet *>();
    ASSERT_NE(resources, nullptr);
    // Attached after makeCall() but still in time, since the grant is delivered through the event
    // loop, which first runs in the wait below.
    QSignalSpy granted(resources, &ResourcePolicy::ResourceSet::resourcesGranted);
    // Both conditions are needed: the number is refused independently of the grant, and only a
    // call that already holds its resources can show that destruction releases them.
    ASSERT_TRUE(spinUntil([&] { return call->status() == Call::InvalidNumber && granted.count() == 1; }));
    call.reset();
    EXPECT_EQ(members(policy->waitForRecords(2)), (std::vector<std::string>{"Acquire", "Release"}));
}

TEST_F(CallTest, TheSceneCreatesCallsOfTheModule)
{
    // The registration in main() does not run in this test, so the type is registered here under
    // the same module name and version.
    qmlRegisterType<Call>("ru.zyl.latchscreen", 1, 0, "Call");
    startPolicy();
    // Declared before the component and the created object, so that the engine is destroyed after
    // both.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml 2.0\nimport ru.zyl.latchscreen 1.0\nCall { Component.onCompleted: makeCall(\"911\") }", QUrl());
    std::unique_ptr<QObject> call(component.create());
    ASSERT_TRUE(call) << component.errorString().toStdString();
    // The scene's object is held as a plain QObject, so its status is read as a property and
    // compared as an integer.
    ASSERT_TRUE(spinUntil([&] { return call->property("status").toInt() == Call::Calling; }));
}

} // namespace
