/*
 * Drives the PIN agent against a mocked oFono and real message buses, and checks what a user
 * interface, a bus client and the settings store see of it. A test sets the mock's SIM properties,
 * builds an agent, and spins the event loop until the agent has read them; only then do its
 * signals and properties mean anything. Calls on the agent take effect at once and are checked
 * directly, while changes made in the mock or sent over a bus arrive later and need a spin.
 * Programs that call the agent run on a second thread, since the agent answers from the test's
 * own.
 */
#include "PinAsker.h"
#include "TelephonySession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QRegularExpression>
#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mlite5/MGConfItem.h>
#include <ostream>
#include <qqml.h>
#include <support/NssWrapperChild.h>
#include <support/Process.h>
#include <support/StandIn.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>

namespace {

using TelephonyTests::TelephonySession;

// Also the interface name written out in the mock's Python code below; the two must stay the same.
const char *const SimManager = "org.ofono.SimManager";

/// The "requestCanceled" signals a bus client hears.
class CanceledRequests : public QObject {
    Q_OBJECT

public:
    QStringList paths;

public slots:
    // Connected by its text signature through SLOT, so a renamed slot or another argument type
    // fails when the test runs and not when it is built.
    void take(const QString &path) { paths.append(path); }
};

// Common ground for the agent's tests: two modems, "/ril_0" and "/ril_1", whose SIMs are unlocked
// before each test. The agent itself is left to the test, because what is locked when it is built
// is often the point.
class PinAskerTest : public testing::Test {
protected:
    // Fetches the session ahead of the first test's fixture, so that the cost of starting it does
    // not fall within a test.
    static void SetUpTestSuite() { TelephonySession::get(); }

    void SetUp() override
    {
        // A test names just the locks it needs and may leave them behind: the skipping test, for
        // one, ends with both SIMs still locked.
        lock("/ril_0", "'none'");
        lock("/ril_1", "'none'");
    }

    void lock(const char *modem, const char *pin = "'pin'") const
    {
        // The value is text with its own quotes for a string: "'pin'" is a string, while a flag
        // such as "Present" takes a bare false.
        session.setOfonoProperty(modem, SimManager, "PinRequired", pin);
    }

    static bool settled(const PinAsker &asker)
    {
        // A new agent starts with both states undefined and learns them from oFono while the event
        // loop runs. Reading simPinRequired before this holds could show the initial false instead
        // of an answer.
        return asker.modemStatus() == PinAsker::ModemReady && asker.simStatus() == PinAsker::SimReady;
    }

    /// Calls requestSimPin as another user; the answer is what gdbus prints.
    static TestSupport::ProcessResult requestAs(const std::vector<std::string> &identity)
    {
        // setpriv changes user and groups and then becomes the given program, so the bus sees
        // gdbus with the new identity from its first connection on.
        std::vector<std::string> argv{"setpriv"};
        argv.insert(argv.end(), identity.begin(), identity.end());
        for (const char *part : {"gdbus", "call", "--session", "--dest", "com.vinta.PinQuery", "--object-path",
                                 "/com/vinta/PinQuery", "--method", "com.vinta.PinQuery.requestSimPin"})
            argv.emplace_back(part);
        // No argument follows the method name, so this is the form of the request that covers
        // every modem.
        return TestSupport::Process::run(argv);
    }

    /// Runs a blocking process while this thread keeps serving the agent's bus calls.
    template <typename Run>
    static TestSupport::ProcessResult serving(Run run)
    {
        TestSupport::ProcessResult result;
        bool done = false;
        // The agent lives on the calling thread and replies from its event loop. Running the
        // process there would block that loop, and the caller would wait for a reply that cannot
        // be sent.
        std::thread worker([&] {
            result = run();
            done = true;
        });
        // An EXPECT and not an ASSERT, since the join below has to be reached even when the wait
        // fails: destroying a thread that was not joined ends the whole program, and this one
        // writes to locals of this function.
        EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
        worker.join();
        return result;
    }

    TelephonySession &session = TelephonySession::get();
};

TEST_F(PinAskerTest, TwoLockedSimsAreAskedForOneAfterTheOther)
{
    lock("/ril_0");
    lock("/ril_1");
    PinAsker asker;
    // Waiting for the PIN as well as for the settled state makes sure that the locks set above
    // have been evaluated.
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinRequired(); }));
    EXPECT_EQ(asker.modemPath(), QStringLiteral("/ril_0"));
    EXPECT_FALSE(asker.simPinCompleted());

    QSignalSpy shown(&asker, &PinAsker::showSimPinInput);
    QSignalSpy enabled(&asker, &PinAsker::enabledChanged);
    QSignalSpy path(&asker, &PinAsker::modemPathChanged);
    // The lock was known before, but the user interface is asked only once the agent is enabled.
    // Both signals come within the call, so no spin is needed.
    asker.setEnabled(true);
    EXPECT_EQ(enabled.count(), 1);
    ASSERT_EQ(shown.count(), 1);

    // Unlocking the first SIM closes its part of the query. The agent goes on to "/ril_1" by
    // itself: a second showing, one change of path, and the query still open.
    lock("/ril_0", "'none'");
    ASSERT_TRUE(spinUntil([&] { return shown.count() == 2; }));
    EXPECT_EQ(path.count(), 1);
    EXPECT_EQ(asker.modemPath(), QStringLiteral("/ril_1"));
    EXPECT_FALSE(asker.simPinCompleted());

    // With no locked SIM left the query completes without another showing, so the count stays at
    // 2.
    lock("/ril_1", "'none'");
    ASSERT_TRUE(spinUntil([&] { return asker.simPinCompleted(); }));
    EXPECT_FALSE(asker.simPinRequired());
    EXPECT_EQ(shown.count(), 2);
}

TEST_F(PinAskerTest, SkippingMovesToTheNextLockedSimAndTellsTheBus)
{
    lock("/ril_0");
    lock("/ril_1");
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinRequired(); }));
    QSignalSpy shown(&asker, &PinAsker::showSimPinInput);
    asker.setEnabled(true);
    ASSERT_EQ(shown.count(), 1);

    // A connection of its own makes the receiver an ordinary bus client, so the signal has to
    // travel over the bus. The local spy further down covers the same signal inside the process.
    QDBusConnection listener = QDBusConnection::connectToBus(QString::fromStdString(session.sessionBus()),
                                                             QStringLiteral("pinasker-listener"));
    CanceledRequests receiver;
    const QStringList &canceled = receiver.paths;
    ASSERT_TRUE(listener.connect(QStringLiteral("com.vinta.PinQuery"), QStringLiteral("/com/vinta/PinQuery"),
                                 QStringLiteral("com.vinta.PinQuery"), QStringLiteral("requestCanceled"), &receiver,
                                 SLOT(take(QString))));
    QSignalSpy local(&asker, &PinAsker::requestCanceled);

    // The skip is complete when the call returns: the signal for "/ril_0" is out, the path is
    // "/ril_1" and its input is shown. Only the bus client has to be waited for.
    EXPECT_FALSE(asker.skipSimPin()) << "the second SIM is still to be asked";
    EXPECT_EQ(local.count(), 1);
    EXPECT_EQ(local.first().first().toString(), QStringLiteral("/ril_0"));
    EXPECT_EQ(asker.modemPath(), QStringLiteral("/ril_1"));
    EXPECT_EQ(shown.count(), 2);
    ASSERT_TRUE(spinUntil([&] { return canceled == QStringList{"/ril_0"}; }));

    // Both SIMs are still locked here, yet the query completes: a skipped SIM is not asked for
    // again in the same round.
    EXPECT_TRUE(asker.skipSimPin());
    EXPECT_TRUE(asker.simPinCompleted());
    ASSERT_TRUE(spinUntil([&] { return canceled.size() == 2; }));
    EXPECT_EQ(canceled.last(), QStringLiteral("/ril_1"));
    // Qt keeps a named connection until it is disconnected by name; letting the local copy go out
    // of scope does not close it.
    QDBusConnection::disconnectFromBus(QStringLiteral("pinasker-listener"));
}

TEST_F(PinAskerTest, ARequestForOneModemAsksOnlyForItsSim)
{
    lock("/ril_0");
    lock("/ril_1");
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinRequired(); }));
    QSignalSpy shown(&asker, &PinAsker::showSimPinInput);
    asker.setEnabled(true);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(asker.modemPath(), QStringLiteral("/ril_0"));

    // The open query for "/ril_0" wins, and the request is dropped rather than kept for later: it
    // has to be made again after the query is closed.
    asker.requestSimPin(QStringLiteral("/ril_1"));
    EXPECT_EQ(shown.count(), 1) << "no request while a query is open";
    asker.setSimPinCompleted(true);
    asker.requestSimPin(QStringLiteral("/ril_1"));
    // A lower bound, because the number of showings per request is not fixed by this test. The
    // count reached is kept, and the later checks ask for no further one.
    ASSERT_GE(shown.count(), 2);
    EXPECT_EQ(asker.modemPath(), QStringLiteral("/ril_1"));
    const int asked = shown.count();

    // Skipping differs here from a query for every modem: it returns true as nothing follows, but
    // the query does not complete, and only the unlocking below ends it.
    EXPECT_TRUE(asker.skipSimPin()) << "nothing else is asked for in a request for one modem";
    EXPECT_EQ(shown.count(), asked);
    EXPECT_FALSE(asker.simPinCompleted()) << "the query stays open until the SIM is unlocked";
    lock("/ril_1", "'none'");
    ASSERT_TRUE(spinUntil([&] { return asker.simPinCompleted(); }));
    EXPECT_EQ(shown.count(), asked) << "the first SIM, still locked, was not part of the request";
}

/// A read of a SIM's properties answered with the state from before a change that oFono sends first:
/// what the agent meets when Qt hands a SIM manager's answer over after a change sent later.
struct LateAnswerCase {
    const char *name;
    // Quoted, as it goes to the mock as a property value.
    const char *before;  // the SIM's PIN state when the read comes in, which the answer carries
    // Without quotes, as it is put between quotes in the mock's Python code and compared with the
    // plain string read back.
    const char *changed; // the state that oFono sends first
    bool required;       // whether the agent then asks for the PIN
};

// GoogleTest finds this function by the namespace of its argument, so it has to stay beside the
// struct; without it a failure would print the row's raw bytes.
void PrintTo(const LateAnswerCase &row, std::ostream *out)
{
    *out << row.name;
}

class PinAskerLateAnswerTest : public PinAskerTest, public testing::WithParamInterface<LateAnswerCase> {
protected:
    /// The next "GetProperties" of the modem's SIM changes its PIN state, sends the change and then
    /// answers with the state from before.
    void answerNextReadLate(const QString &modem, const QString &changed) const
    {
        // The answer is copied before the property is set, so it keeps the old state. The signal
        // is sent while the method still runs and therefore leaves before the answer. The flag
        // limits this to the first read; later reads return the current state and send nothing.
        const QString code = QStringLiteral("ret = dict(self.GetAll('org.ofono.SimManager'))\n"
                                            "if not getattr(self, 'late_answer_sent', False):\n"
                                            "    self.late_answer_sent = True\n"
                                            "    self.Set('org.ofono.SimManager', 'PinRequired', '%1')\n"
                                            "    self.EmitSignal('org.ofono.SimManager', 'PropertyChanged', 'sv', "
                                            "['PinRequired', '%1'])\n")
                                 .arg(changed);
        QDBusMessage add =
            QDBusMessage::createMethodCall(QStringLiteral("org.ofono"), modem,
                                           QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
        add << QString::fromLatin1(SimManager) << QStringLiteral("GetProperties") << QString()
            << QStringLiteral("a{sv}") << code;
        // The call blocks until the mock has taken the new method, so a read caused after this
        // helper returns is sure to meet it.
        const QDBusMessage reply = QDBusConnection::systemBus().call(add);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    /// The mock's PinRequired, asked on the agent's own connection: an answer that comes back after
    /// every answer the mock sent before it.
    static QString pinRequiredOf(const QString &modem)
    {
        // Asks through the standard properties interface and not through "GetProperties", which
        // would itself use up the one late answer. The bus keeps the order of messages between two
        // connections, so this reply comes in behind the late one.
        QDBusMessage get =
            QDBusMessage::createMethodCall(QStringLiteral("org.ofono"), modem,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QString::fromLatin1(SimManager) << QStringLiteral("PinRequired");
        const QDBusMessage reply = QDBusConnection::systemBus().call(get);
        // The value comes wrapped in a D-Bus variant. A failed call unwraps to an empty string,
        // which equals neither "pin" nor "none", so a caller that spins on it just goes on
        // waiting.
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
};

TEST_P(PinAskerLateAnswerTest, AChangeIsNotUndoneByAnOlderAnswerHandledAfterIt)
{
    const LateAnswerCase &row = GetParam();
    // Set before the agent exists, so its first evaluation already rests on the state that the
    // late answer will repeat.
    lock("/ril_1", row.before);
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker); }));
    // Enabled ahead of the spy: in the row that starts locked, the first showing is not counted.
    asker.setEnabled(true);
    QSignalSpy shown(&asker, &PinAsker::showSimPinInput);

    // A card that comes back is read again by its SIM manager.
    answerNextReadLate(QStringLiteral("/ril_1"), QString::fromLatin1(row.changed));
    // In the first row the agent knows "none". The card goes and returns, the read sends "pin" and
    // then answers "none". Handled in that order, the older "none" must not win: the agent has to
    // end up asking for the PIN. The second row is the same with the states swapped.
    session.setOfonoProperty("/ril_1", SimManager, "Present", "false");
    session.setOfonoProperty("/ril_1", SimManager, "Present", "true");
    ASSERT_TRUE(spinUntil([&] { return pinRequiredOf(QStringLiteral("/ril_1")) == QLatin1String(row.changed); }));
    // The late answer came in before the one just read; Qt hands it over within two trips of the
    // event queue.
    bool handedOver = false;
    // The outer call posts the inner one only when it runs, so the flag is set behind whatever the
    // first trip has queued in its turn. A single posted call could come too early.
    QMetaObject::invokeMethod(
        &asker,
        [&] {
            QMetaObject::invokeMethod(
                &asker, [&] { handedOver = true; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return handedOver; }));

    // Required and completed must be opposites at the end; a stale answer that won would turn both
    // round.
    EXPECT_EQ(asker.simPinRequired(), row.required);
    EXPECT_EQ(asker.simPinCompleted(), !row.required);
    if (row.required) {
        EXPECT_EQ(asker.modemPath(), QStringLiteral("/ril_1"));
        // At least one and not exactly one, as the card's leaving and returning may lead to more
        // than one evaluation.
        EXPECT_GE(shown.count(), 1);
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, PinAskerLateAnswerTest,
                         testing::Values(LateAnswerCase{"ALockedCardIsAskedFor", "'none'", "pin", true},
                                         LateAnswerCase{"AnUnlockedCardIsNotAskedFor", "'pin'", "none", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PinAskerTest, KeepsEachModemsLastSubscriberIdentity)
{
    const std::string last = "/apps/vinta-settings/last_cellular_subscriberidentities";
    // Clears what an earlier run may have stored, so that the identity found below can only come
    // from this agent.
    session.dconf({"reset", "-f", last + "/"});
    // A value under the single key shared by all modems, which the agent is expected to clear when
    // it starts.
    session.dconf({"write", "/apps/vinta-settings/cellular_subscriberidentity", "'old'"});
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker); }));
    // dconf's service stores a client's reset a moment after the client made it.
    EXPECT_TRUE(spinUntil([&] {
        // dconf prints nothing for a key that has no value, so empty output means the key was
        // reset.
        return session.dconf({"read", "/apps/vinta-settings/cellular_subscriberidentity"}).empty();
    }));

    session.setOfonoProperty("/ril_1", SimManager, "SubscriberIdentity", "'244051234567890'");
    // The modem path supplies the slash, which gives each modem a key of its own below the
    // directory.
    MGConfItem identity(QString::fromStdString(last + "/ril_1"));
    ASSERT_TRUE(spinUntil([&] { return identity.value() == QStringLiteral("244051234567890"); }));

    session.setOfonoProperty("/ril_1", SimManager, "SubscriberIdentity", "''");
    // Nothing announces that a value was left alone. An unrelated key written after the empty
    // identity serves as a sign that time has passed and that changes in the store are reaching
    // this process.
    session.dconf({"write", "/apps/telephony-test/marker", "1"});
    MGConfItem marker(QStringLiteral("/apps/telephony-test/marker"));
    ASSERT_TRUE(spinUntil([&] { return marker.value().isValid(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(identity.value(), QStringLiteral("244051234567890")) << "an empty identity is not kept";
}

TEST_F(PinAskerTest, CallersOutsideThePrivilegedGroupAreRefused)
{
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinCompleted(); }));
    // The process number belongs to a gdbus started by the test and is not known here, so digits
    // are enough. The optional colon allows for the way the tool joins the error's name and its
    // message.
    const QRegularExpression refusal(
        QStringLiteral("org\\.freedesktop\\.DBus\\.Error\\.AccessDenied:? PID ([0-9]+) is not in privileged group"));

    // Clearing the supplementary groups matters: without it the caller would keep those of the
    // test process and could be judged by them.
    const auto nobody = serving([] { return requestAs({"--reuid=65534", "--regid=65534", "--clear-groups"}); });
    EXPECT_NE(nobody.exitCode, 0);
    EXPECT_TRUE(refusal.match(QString::fromStdString(nobody.err)).hasMatch()) << nobody.err;
}

TEST_F(PinAskerTest, ANonDumpableCallerIsKnownByItsBusIdentity)
{
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinCompleted(); }));
    // A non-dumpable process's entry belongs to root: the bus still knows it as nobody.
    const char *script = "import ctypes, os, dbus\n"
                         "ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)\n"
                         "print(os.getpid(), os.stat('/proc/self').st_uid)\n"
                         "try:\n"
                         "    dbus.SessionBus().call_blocking('com.vinta.PinQuery', '/com/vinta/PinQuery',\n"
                         "        'com.vinta.PinQuery', 'requestSimPin', '', [])\n"
                         "    print('served')\n"
                         "except dbus.exceptions.DBusException as e:\n"
                         "    print(e.get_dbus_name(), e.get_dbus_message())\n";
    const auto hidden = serving([&] {
        // setpriv turns into the Python process, so the number that the script prints is the one
        // the bus reports for the caller.
        return TestSupport::Process::run(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script});
    });
    // The script catches the refusal and prints it, so a failing exit status means that the script
    // itself broke.
    ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
    const QStringList lines = QString::fromStdString(hidden.out).split(QLatin1Char('\n'));
    // The first line holds the process number and the owner of its entry, such as "4711 0"; the
    // second holds the outcome.
    ASSERT_GE(lines.size(), 2) << hidden.out;
    // Some kernels leave a non-dumpable process its own /proc entry (the second number is then
    // 65534): the refusal must not depend on it either way.
    const QStringList who = lines.at(0).split(QLatin1Char(' '));
    SCOPED_TRACE("owner of the caller's /proc entry: " + who.value(1).toStdString());
    // Compared in full, with the caller's own process number: a call that was served, or a refusal
    // that names another process, fails here.
    EXPECT_EQ(
        lines.at(1),
        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied PID %1 is not in privileged group").arg(who.at(0)));
}

// The interface offers requestSimPin without an argument (every modem) and with one modem path;
// any other signature is refused before the agent sees it.
TEST_F(PinAskerTest, RequestSimPinIsServedWithNoArgumentOrAModemPathAndRefusedOtherwise)
{
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinCompleted(); }));
    const char *script = "import dbus\n"
                         "for signature, arguments in (('', []), ('s', ['/ril_0']), ('ss', ['/ril_0', 'x']), ('i', [1])):\n"
                         "    try:\n"
                         "        dbus.SessionBus().call_blocking('com.vinta.PinQuery', '/com/vinta/PinQuery',\n"
                         "            'com.vinta.PinQuery', 'requestSimPin', signature, arguments)\n"
                         "        print(repr(signature), 'served')\n"
                         "    except dbus.exceptions.DBusException as e:\n"
                         "        print(repr(signature), e.get_dbus_name())\n";
    // Run without setpriv, so the caller has the test's own identity. The refusals that are left
    // then come from the signature and not from the caller's rights.
    const auto calls = serving([&] { return TestSupport::Process::run({"/usr/bin/python3", "-c", script}); });
    EXPECT_EQ(calls.out, "'' served\n"
                         "'s' served\n"
                         "'ss' org.freedesktop.DBus.Error.UnknownMethod\n"
                         "'i' org.freedesktop.DBus.Error.UnknownMethod\n")
        << calls.err;
}

TEST_F(PinAskerTest, ACallerOfThePrivilegedGroupIsServed)
{
    // The group exists only in databases of the test's own: the test runs again under nss_wrapper.
    if (!TestSupport::NssWrapperChild::rerunTest(
            "PinAskerTest.ACallerOfThePrivilegedGroupIsServed",
            "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n",
            "root:x:0:\nnogroup:x:65534:\nprivileged:x:990:\n"))
        return;
    // The lock gives the request something to ask for; without one, no showing could prove that it
    // was served.
    lock("/ril_0");
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinRequired(); }));
    // Marking the query complete does not stop the enabling below from showing the input once,
    // hence the count of 1 and the second completion after it.
    asker.setSimPinCompleted(true);
    QSignalSpy shown(&asker, &PinAsker::showSimPinInput);
    asker.setEnabled(true);
    EXPECT_EQ(shown.count(), 1);
    // A request is ignored while a query is open, so the query is closed before the member calls.
    asker.setSimPinCompleted(true);

    // Group 990 is "privileged" in the databases given above. The user is the same as in the
    // refused call, so the group alone makes the difference.
    const auto member = serving([] { return requestAs({"--reuid=65534", "--regid=990", "--clear-groups"}); });
    EXPECT_EQ(member.exitCode, 0) << member.err;
    EXPECT_EQ(shown.count(), 2) << "the request opened a new query";
    EXPECT_FALSE(asker.simPinCompleted());
}

TEST_F(PinAskerTest, AnInsertedSimOffersARestartThatOnlyTheDialogConfirms)
{
    // Only the setting for insertion is written; the one for a removed SIM stays as it is, which
    // the record count below relies on.
    session.dconf({"write", "/desktop/glimmark-vinta-home/reboot_on_sim_insert", "true"});
    TestSupport::StandIn dialog("pinasker-dialog-standin", session.sessionBus(), "ru.talvoros.pinasker.dialog");
    TestSupport::StandIn dsme("dsme-standin", session.systemBus(), "com.halvik.dsme");
    PinAsker asker;
    ASSERT_TRUE(spinUntil([&] { return settled(asker) && asker.simPinCompleted(); }));
    asker.setEnabled(true);

    // Going and coming back are two changes of presence, and only the second is an insertion.
    session.setOfonoProperty("/ril_1", SimManager, "Present", "false");
    session.setOfonoProperty("/ril_1", SimManager, "Present", "true");
    ASSERT_TRUE(spinUntil([&] { return !dialog.records().empty(); }));
    const auto shown = dialog.records();
    ASSERT_EQ(shown.size(), 1u) << "a removed SIM shows nothing without the warning setting";
    EXPECT_EQ(shown.at(0).at("member").as_string(), "showWindow");
    // The argument tells whether a SIM was removed, so an insertion passes false.
    EXPECT_EQ(shown.at(0).at("args").as_array().at(0).as_bool(), false);
    ASSERT_TRUE(spinUntil([&] { return asker.isWindowVisible(); }));

    // Another client's "done" is not the dialog's.
    const auto forged = TestSupport::Process::run(
        {"gdbus", "emit", "--session", "--object-path", "/", "--signal", "ru.talvoros.pinasker.dialog.done", "true"});
    ASSERT_EQ(forged.exitCode, 0) << forged.err;
    // A blocking call on the agent's own session connection. Its reply comes behind anything the
    // bus passed on before, so a forged signal would be in by now, and the event passes after it
    // would deliver it.
    QDBusConnection::sessionBus().interface()->call(QStringLiteral("GetId"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dsme.records().empty());

    const auto closed = serving([&] {
        return TestSupport::Process::run({"gdbus", "call", "--session", "--dest", "ru.talvoros.pinasker.dialog",
                                          "--object-path", "/", "--method",
                                          "ru.zyl.Talvor.StandIn.PinAskerDialogControl.emitDone", "true"});
    });
    ASSERT_EQ(closed.exitCode, 0) << closed.err;
    // The restart is a call on the system bus and has to be waited for; exactly one is expected.
    ASSERT_TRUE(spinUntil([&] { return dsme.records().size() == 1; }));
    EXPECT_EQ(dsme.records().at(0).at("member").as_string(), "req_reboot");
}

TEST_F(PinAskerTest, TheAgentIsPublishedOnlyUnderItsOwnModule)
{
    QPluginLoader loader(TelephonyTests::qmlModules() + QStringLiteral("/ru/talvoros/pinasker/libtalvor-pinasker.so"));
    auto *plugin = qobject_cast<QQmlExtensionPlugin *>(loader.instance());
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    // The plugin compares the module name first and returns without registering anything, so the
    // type lookup below yields -1.
    plugin->registerTypes("ru.example.elsewhere");
    EXPECT_EQ(qmlTypeId("ru.example.elsewhere", 1, 0, "PinAsker"), -1);

    QQmlEngine engine;
    // The module is loaded here the way an application does it, by an import that finds the plugin
    // under this path.
    engine.addImportPath(TelephonyTests::qmlModules());
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.2\nimport ru.talvoros.pinasker 1.0\n"
                      "QtObject { property int status: PinAsker.modemStatus; property int ready: PinAsker.ModemReady }",
                      QUrl());
    // Declared after the engine and so destroyed before it, as an object made by an engine should
    // be. On an error in the QML the pointer is null, and the component holds the reason.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("ready").toInt(), 1);
    // The property is a binding, so it changes to 1 only when the agent has heard from oFono and
    // signals its new modem state.
    ASSERT_TRUE(spinUntil([&] { return object->property("status").toInt() == 1; }));
}

} // namespace

#include "PinAskerTest.moc"
