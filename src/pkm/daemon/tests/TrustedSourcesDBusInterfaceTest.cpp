#include "tests/TrustedSourcesService.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>

using namespace TrustedSourcesServiceTests;
using TestSupport::ScopedEnv;
using TrustedSourcesTests::capturedLog;
using namespace std::chrono_literals;

namespace {

const std::string Unauthorized =
    "ru.zyl.PKM.TrustedSources.Error.UnauthorizedAccess: The process is not authorized to perform the action";
const std::string Internal = "ru.zyl.PKM.TrustedSources.Error.Internal: Internal error occurred";
// The printed form of an empty reply, which is what a successful call without results gives.
const std::string Done = "()";
// Passed by default in addSource(), so that adding does not stop to ask an administrator.
const std::string NoPrompt = "{'ShowPrompt': <false>}";

using Request = std::function<std::string(const Caller &)>;

// Adds short forms of the common requests to the service fixture, and a table that lets one loop
// try the privileged requests with any caller.
class TrustedSourcesObjectTest : public TrustedSourcesService {
protected:
    std::string addSource(const Caller &caller, const std::string &keyId, const std::string &parameters = NoPrompt)
    {
        // An empty dictionary shows no element type in this text form, so it is spelled with its
        // type, @a{sv}. The key id "A1B2" gives ('A1B2', 'CN=A1B2', @a{sv} {}).
        return call(caller, "AddSource", {"('" + keyId + "', 'CN=" + keyId + "', @a{sv} {})", parameters});
    }

    // Asked as a stranger on purpose, since reading the list needs no privilege.
    std::string sourceList() { return call(stranger(), "GetSourceList"); }

    // One request of each kind that needs a check, each harmless to repeat.
    std::vector<std::pair<const char *, Request>> checkedRequests()
    {
        // The requests capture the fixture and are meant for use within the test. Their names
        // serve as keys into the table of expected outcomes.
        return {
            {"AddSource", [this](const Caller &c) { return addSource(c, "A1B2"); }},
            {"RemoveSource",
             [this](const Caller &c) {
                 // The source does not exist, and removing it still succeeds, so the call can be
                 // repeated by several callers.
                 return call(c, "RemoveSource", {"absent", "{}"});
             }},
            {"BindPackageToSource",
             [this](const Caller &c) {
                 // Binding needs the source A1B2 to be stored; tests that expect success put it
                 // there first.
                 return call(c, "BindPackageToSource", {"com.vendor.app", "A1B2"});
             }},
            {"UnbindPackageFromSource",
             [this](const Caller &c) { return call(c, "UnbindPackageFromSource", {"com.vendor.app"}); }},
            {"set MissingSourceAllowed",
             [this](const Caller &c) { return setProperty(c, "MissingSourceAllowed", false); }},
            {"set WebPwaSourceAllowed",
             [this](const Caller &c) { return setProperty(c, "WebPwaSourceAllowed", false); }},
        };
    }
};

} // namespace

TEST_F(TrustedSourcesObjectTest, AdministratorsMayRemoveSourcesAndWriteFlagsButOnlyRootMayAddAndBind)
{
    // The administrator's requests depend on a group that the machine may lack, so the test is
    // skipped then and does not fail.
    if (const auto missing = administratorsGroupMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    // Written straight to the store, so that binding works no matter which request runs first.
    store().addSource({"A1B2", "CN=A1B2", {}});
    serve();
    const std::map<std::string, std::vector<std::string>> expected{
        // root, administrator, stranger
        {"AddSource", {Done, Unauthorized, Unauthorized}},
        {"RemoveSource", {Done, Done, Unauthorized}},
        {"BindPackageToSource", {Done, Unauthorized, Unauthorized}},
        {"UnbindPackageFromSource", {Done, Unauthorized, Unauthorized}},
        {"set MissingSourceAllowed", {Done, Done, Unauthorized}},
        {"set WebPwaSourceAllowed", {Done, Done, Unauthorized}},
    };

    const std::string log = capturedLog([&] {
        for (const auto &[name, request] : checkedRequests()) {
            std::vector<std::string> outcomes;
            // The order matches the columns of the table above.
            for (const Caller *caller : {&root(), &administrator(), &stranger()})
                outcomes.push_back(request(*caller));
            EXPECT_EQ(outcomes, expected.at(name)) << name;
        }
        // Reads need no privilege.
        EXPECT_EQ(call(stranger(), "GetSourceList"), "([('A1B2', 'CN=A1B2', {'BoundPackages': <@as []>})],)");
        EXPECT_EQ(getProperty(stranger(), "MissingSourceAllowed"), "(<false>,)");
    });
    // Unique bus names begin with ":1."; the number after it differs between runs and is left out.
    EXPECT_NE(log.find("[E] Unauthorized access attempt from the sender: :1."), std::string::npos) << log;
}

TEST_F(TrustedSourcesObjectTest, WithoutTheAdministratorsGroupOrTheRootUserTheirCallersAreRefused)
{
    store().addSource({"A1B2", "CN=A1B2", {}});
    serve();
    // Each case takes away the one thing that gives its caller privileges: the group for the
    // administrator, the user number for root.
    const struct {
        const char *variable;
        const char *value;
        const Caller &caller;
    } cases[] = {
        {"PKM_ADMIN_GROUP_NAME", "no-such-group", administrator()},
        {"PKM_ROOT_USER_ID", "4000000000", root()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Lives for one round, so the second case runs with the administrators' group restored.
        const ScopedEnv env(c.variable, c.value);
        capturedLog([&] {
            for (const auto &[name, request] : checkedRequests())
                EXPECT_EQ(request(c.caller), Unauthorized) << name;
        });
    }
}

// The daemon's package operations call the object over a connection of the daemon's own, which is
// this process: its credentials are the process's, and asking the bus for them would cost a round
// trip per request.
TEST_F(TrustedSourcesObjectTest, TheDaemonsOwnClientIsCheckedWithItsOwnCredentialsWithoutAskingTheBus)
{
    store().addSource({"A1B2", "CN=A1B2", {}});
    serve();
    const auto own = sdbus::createSystemBusConnection();
    // The object learns the name before the first call; it is how it recognises its own client.
    object().setOwnClient(own->getUniqueName());
    const auto proxy = sdbus::createProxy(*own, BusName, ObjectPath);
    // Errors are put into the same "name: message" form that the expected texts use, so both
    // outcomes compare as strings.
    const auto bind = [&proxy] {
        try {
            proxy->callMethod("BindPackageToSource").onInterface(Interface).withArguments("com.vendor.app", "A1B2");
            return Done;
        } catch (const sdbus::Error &e) {
            return e.getName() + ": " + e.getMessage();
        }
    };
    TestSupport::TempDir monitorDirectory("credential-lookups");
    const auto monitorLog = monitorDirectory / "monitor.log";
    // The filters cover the bus methods by which a service asks for a caller's process, user or
    // credentials. A lookup would therefore appear in the log.
    TestSupport::Process monitor({"dbus-monitor", "--address", systemBus().address(),
                                  "type='method_call',member='GetConnectionUnixProcessID'",
                                  "type='method_call',member='GetConnectionCredentials'",
                                  "type='method_call',member='GetConnectionUnixUser'"},
                                 {}, monitorLog.string(), monitorLog.string());
    // The log may not exist yet while the monitor is starting, which counts as empty.
    const auto seen = [&] {
        return std::filesystem::exists(monitorLog) ? monitorDirectory.read("monitor.log") : std::string();
    };
    // It monitors from here on.
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen().find("NameLost") != std::string::npos; }));

    std::string refused;
    capturedLog([&] {
        EXPECT_EQ(bind(), Done);
        // Moves root to another number, so this process no longer qualifies although its
        // connection is still known as the daemon's own.
        const ScopedEnv otherRoot("PKM_ROOT_USER_ID", "4000000000");
        refused = bind();
    });
    EXPECT_EQ(refused, Unauthorized) << "taken for what it is, not trusted blindly";
    // Any other caller is looked up, which also shows the monitor at work.
    EXPECT_EQ(call(root(), "UnbindPackageFromSource", {"com.vendor.app"}), Done);
    // A lookup for the other caller must show up first; before that, finding nothing in the log
    // would prove nothing.
    ASSERT_TRUE(TestSupport::waitFor([&] { return seen().find("member=GetConnection") != std::string::npos; }));
    // The quotes keep a name such as ":1.5" from matching ":1.52".
    EXPECT_EQ(seen().find("\"" + own->getUniqueName() + "\""), std::string::npos) << seen();
}

TEST_F(TrustedSourcesObjectTest, ChangesAreSignalledOnlyWhenSomethingChanged)
{
    serve();
    // Starts listening before the first change, so that no signal is missed.
    SignalRecorder signals(systemBus().address());

    // Most requests are sent twice, and the repeat succeeds without a signal because it changes
    // nothing.
    EXPECT_EQ(addSource(root(), "A1B2"), Done);
    EXPECT_EQ(addSource(root(), "A1B2"), Done);
    EXPECT_EQ(call(root(), "BindPackageToSource", {"com.vendor.app", "A1B2"}), Done);
    EXPECT_EQ(call(root(), "BindPackageToSource", {"com.vendor.app", "A1B2"}), Done);
    EXPECT_EQ(call(root(), "UnbindPackageFromSource", {"com.vendor.app"}), Done);
    EXPECT_EQ(call(root(), "UnbindPackageFromSource", {"com.vendor.app"}), Done);
    EXPECT_EQ(call(root(), "BindPackageToSource", {"com.vendor.tool", "A1B2"}), Done);
    // The source goes while a package is still bound to it; no separate change is signalled, and
    // the removal signal carries the package.
    EXPECT_EQ(call(root(), "RemoveSource", {"A1B2", "{}"}), Done);
    EXPECT_EQ(call(root(), "RemoveSource", {"A1B2", "{}"}), Done);
    EXPECT_EQ(setProperty(root(), "WebPwaSourceAllowed", true), Done);
    EXPECT_EQ(setProperty(root(), "WebPwaSourceAllowed", true), Done);
    // Adding this pseudo-source also switches MissingSourceAllowed on, and the property's signal
    // comes before the source's.
    EXPECT_EQ(addSource(root(), ".no.source.apps"), Done);

    // Twelve requests lead to eight signals: seven of them change something, and the last of these
    // sends two.
    EXPECT_EQ(signals.waitFor(8), (std::vector<std::string>{
                                      "SourceAdded A1B2 CN=A1B2 {}",
                                      "SourceChanged A1B2 CN=A1B2 {BoundPackages=[ com.vendor.app ]}",
                                      "SourceChanged A1B2 CN=A1B2 {BoundPackages=[ ]}",
                                      "SourceChanged A1B2 CN=A1B2 {BoundPackages=[ com.vendor.tool ]}",
                                      "SourceRemoved A1B2 CN=A1B2 {BoundPackages=[ com.vendor.tool ]}",
                                      "PropertiesChanged ru.zyl.PKM.TrustedSources WebPwaSourceAllowed=true",
                                      "PropertiesChanged ru.zyl.PKM.TrustedSources MissingSourceAllowed=true",
                                      "SourceAdded .no.source.apps CN=.no.source.apps {}",
                                  }));
}

TEST_F(TrustedSourcesObjectTest, SwitchingMissingSourcesOffRemovesTheirPseudoSourceWithItsPackagesFirst)
{
    if (const auto missing = administratorsGroupMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    // Prepares the packages in the store before the object and the recorder start, so they cause
    // no signals of their own.
    storeUnsignedPackages();
    serve();
    SignalRecorder signals(systemBus().address());

    EXPECT_EQ(setProperty(administrator(), "MissingSourceAllowed", false), Done);

    // The removal has to be announced before the flag. The pseudo-source has an empty subject,
    // hence the two spaces after its name.
    EXPECT_EQ(signals.waitFor(2),
              (std::vector<std::string>{
                  "SourceRemoved .no.source.apps  {BoundPackages=[ com.unsigned.app com.unsigned.tool ]}",
                  "PropertiesChanged ru.zyl.PKM.TrustedSources MissingSourceAllowed=false",
              }));
    EXPECT_EQ(sourceList(), "(@a(ssa{sv}) [],)");
    // The bindings disappear with the source, not just its entry in the list.
    EXPECT_FALSE(store().isPackageBound("com.unsigned.app"));
}

TEST_F(TrustedSourcesObjectTest, SourceListIsOrderedBySubjectDescendingWithEverySourcesPackages)
{
    serve();
    EXPECT_EQ(sourceList(), "(@a(ssa{sv}) [],)");

    // Alpha is stored first, so a list in order of insertion would begin with it, whereas the
    // expected one begins with Beta.
    store().addSource({"C3D4", "CN=Alpha", {}});
    store().addSource({"A1B2", "CN=Beta", {}});
    store().bindPackage("com.beta.one", "A1B2");
    store().bindPackage("com.beta.two", "A1B2");

    // A source without packages still reports the key, as an empty list printed with its type.
    EXPECT_EQ(sourceList(), "([('A1B2', 'CN=Beta', {'BoundPackages': <['com.beta.one', 'com.beta.two']>}), "
                            "('C3D4', 'CN=Alpha', {'BoundPackages': <@as []>})],)");
}

TEST_F(TrustedSourcesObjectTest, FailuresAnswerWithTheNameAndMessageOfTheirCode)
{
    serve();
    const auto prompt = startPrompt();
    const std::string rejected = "ru.zyl.PKM.TrustedSources.Error.SourceRejectedByAdministrator: The administrator "
                                 "declined the request to add a source to the trusted list";
    // The prompt is asked unless ShowPrompt is the boolean false: leaving it out or sending the
    // string 'no' has the same effect as true.
    const struct {
        const char *name;
        Request request;
        std::string outcome;
    } cases[] = {
        {"binding to a source that is not stored",
         [this](const Caller &c) {
             return call(c, "BindPackageToSource", {"com.vendor.app", "E5F6"});
         },
         "ru.zyl.PKM.TrustedSources.Error.SourceNotFound: The source does not exist"},
        {"prompting by default", [this](const Caller &c) { return addSource(c, "A1B2", "@a{sv} {}"); }, rejected},
        {"prompting unless told so by a boolean",
         [this](const Caller &c) { return addSource(c, "A1B2", "{'ShowPrompt': <'no'>}"); }, rejected},
        {"pseudo-source refused",
         [this](const Caller &c) { return addSource(c, ".web.pwa.apps", "{'ShowPrompt': <true>}"); },
         "ru.zyl.PKM.TrustedSources.Error.SourceNotAllowed: Source not allowed by administrator"},
    };
    capturedLog([&] {
        for (const auto &c : cases)
            EXPECT_EQ(c.request(root()), c.outcome) << c.name;
    });
    // Four cases leave three records, because binding to an unknown source fails without asking
    // anybody. The refused pseudo-source brings a notice instead of the usual question.
    const auto records = prompt->waitForRecords(3);
    EXPECT_EQ(records.at(0).at("args").as_array().at(0), "AddSource");
    EXPECT_EQ(records.at(1).at("args").as_array().at(0), "AddSource");
    EXPECT_EQ(records.at(2).at("args").as_array().at(0), "PackagesWithWebPwaSourceNotAllowed");
}

TEST_F(TrustedSourcesObjectTest, AFailureOfAnotherKindIsAnsweredAsInternalAndTheWorkerGoesOn)
{
    serve();
    // Makes the user lookup fail with a bus error, which is not one of the object's own error
    // codes.
    users().serviceGone = true;

    // Empty parameters leave the prompt on, so the request reaches the broken service. The caller
    // gets the general text, while the log below keeps the real cause.
    const std::string log = capturedLog([&] { EXPECT_EQ(addSource(root(), "A1B2", "@a{sv} {}"), Internal); });

    EXPECT_NE(log.find("[E] [org.freedesktop.DBus.Error.ServiceUnknown] The name is not activatable"),
              std::string::npos)
        << log;
    // The service is still gone, but with the prompt turned off it is not needed. Success shows
    // that the worker outlived the failure.
    EXPECT_EQ(addSource(root(), "A1B2"), Done);
}

TEST_F(TrustedSourcesObjectTest, AStoreThatCouldNotBeOpenedFailsEveryRequestAsInternal)
{
    // Without its version entry the store cannot be opened, and since that is found out on
    // opening, it has to be reopened afterwards.
    storeFile().sql("DELETE FROM configuration WHERE id = 'version'");
    reopenStore();
    serve();

    capturedLog([&] {
        EXPECT_EQ(sourceList(), Internal);
        // Reads fail as well, although they need no privilege.
        EXPECT_EQ(getProperty(stranger(), "WebPwaSourceAllowed"), Internal);
        // Sent as root, so a missing privilege cannot be the reason for the failure.
        for (const auto &[name, request] : checkedRequests())
            EXPECT_EQ(request(root()), Internal) << name;
    });
}

TEST_F(TrustedSourcesObjectTest, ARefusedCallerIsAnsweredAtOnceWhileAnAdministratorIsStillDeciding)
{
    serve();
    // The administrator takes a second; the prompt is frozen as soon as it has been asked, so that
    // it cannot answer before the stranger has been.
    const auto prompt = startPrompt(R"({"methods": {"RequestConfirmation": {"reply": true, "delayMs": 1000}}})");
    // Runs on a thread of its own because the call blocks until the prompt has been answered.
    auto waiting = std::async(std::launch::async, [this] { return addSource(root(), "A1B2", "@a{sv} {}"); });
    // The question must have arrived before the prompt is frozen; a prompt paused earlier could
    // not record it, and this wait would fail.
    prompt->waitForRecords(1);
    prompt->pause();

    const auto asked = std::chrono::steady_clock::now();
    capturedLog([&] { EXPECT_EQ(addSource(stranger(), "C3D4"), Unauthorized); });
    // The limit leaves room for a slow machine; a call queued behind the frozen prompt would not
    // return in time.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    // A wait of zero seconds just asks for the state: a timeout means that the first request is
    // still open.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the administrator's answer came first";

    // Has to come before get(), which would otherwise wait for a frozen prompt.
    prompt->resume();
    EXPECT_EQ(waiting.get(), Done);
}
