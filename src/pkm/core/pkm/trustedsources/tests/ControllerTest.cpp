/*
 * Runs the controller over an SQLite store with a mocked prompter and a fixed user manager, and
 * checks what its calls announce, store and throw. The fixture turns signals into strings, and
 * helpers turn the store content and a thrown error into comparable values. Tests seed the store
 * directly, which raises no signals, and then act through the controller. Taking the events
 * empties the list, so each comparison covers only what happened since the one before. The last
 * tests cover a prompt that is still open while another call runs, and a store that failed to
 * open.
 */
#include "trustedsources/Controller.h"

#include "foundation/Error.h"
#include "trustedsources/ErrorCode.h"
#include "trustedsources/SQLiteDatabase.h"
#include "trustedsources/tests/FixedUserManager.h"
#include "trustedsources/tests/StoreFile.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

using Core::TrustedSources::Controller;
using Core::TrustedSources::ErrorCode;
using Core::TrustedSources::Source;
using Core::TrustedSources::SQLiteDatabase;
using testing::Return;
using testing::StrictMock;
using TrustedSourcesTests::capturedLog;
using TrustedSourcesTests::FixedUserManager;
using TrustedSourcesTests::StoreFile;

namespace {

// Pseudo-source ids are matched exactly: the same words in another case or with a suffix name an
// ordinary certificate source, as a test below checks.
const std::string NoSource = ".no.source.apps";
const std::string WebPwa = ".web.pwa.apps";

// Used through StrictMock, so a question without an expectation fails the test. That is how a test
// without EXPECT_CALL shows that nobody was asked.
class MockPrompter : public Core::TrustedSources::IPrompter {
public:
    MOCK_METHOD(bool, confirmPackagesWithoutSource, (), (override));
    MOCK_METHOD(bool, confirmWebPwaSource, (), (override));
    MOCK_METHOD(bool, confirmAddSource, (const Source &), (override));
};

// One line per source, for example "A1B2 CN=Vendor [ com.vendor.app ]". An empty subject leaves
// two spaces in a row, which is why the expected texts read ".no.source.apps  [ ]".
std::string describe(const Source &source)
{
    std::string text = source.keyId + " " + source.subject + " [";
    for (const auto &package : source.boundPackages)
        text += " " + package;
    return text + " ]";
}

// The outcome of one call: its error, if any, as code and text.
struct Failure {
    ErrorCode code;
    std::string text;
    bool operator==(const Failure &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failure that does not
// match, instead of raw bytes.
void PrintTo(const Failure &failure, std::ostream *out)
{
    *out << static_cast<int>(failure.code) << " \"" << failure.text << "\"";
}

// Members are optional where they must be built in the constructor body: the store inside
// capturedLog, and the controller once the store exists.
class ControllerTest : public testing::Test {
protected:
    ControllerTest()
    {
        // Opening a new store logs its migration steps; the captured text is dropped here because
        // no test looks at it.
        capturedLog([this] { m_store.emplace(m_file.configuration()); });
        m_controller.emplace(*m_store, m_prompter, m_users);
        // std::to_string writes a bool as 1 or 0, hence events such as
        // "missingSourceAllowedChanged 1". All handlers append to the same list, so it also shows
        // the order of different signals.
        m_controller->missingSourceAllowedChanged.connect(
            [this](bool allowed) { m_events.push_back("missingSourceAllowedChanged " + std::to_string(allowed)); });
        m_controller->webPwaSourceAllowedChanged.connect(
            [this](bool allowed) { m_events.push_back("webPwaSourceAllowedChanged " + std::to_string(allowed)); });
        m_controller->sourceAdded.connect(
            [this](const Source &source) { m_events.push_back("sourceAdded " + describe(source)); });
        m_controller->sourceRemoved.connect(
            [this](const Source &source) { m_events.push_back("sourceRemoved " + describe(source)); });
        m_controller->sourceChanged.connect(
            [this](const Source &source) { m_events.push_back("sourceChanged " + describe(source)); });
    }

    Controller &controller() { return *m_controller; }
    SQLiteDatabase &store() { return *m_store; }
    StrictMock<MockPrompter> &prompter() { return m_prompter; }
    // Tests that expect a prompt without calling this rely on the fixed user being an
    // administrator by default.
    void setAdministrator(bool administrator) { m_users.administrator = administrator; }

    // The events so far, emptied.
    std::vector<std::string> takeEvents() { return std::exchange(m_events, {}); }

    // Everything the store holds, sources first.
    std::vector<std::string> storeContent()
    {
        // Reads the store itself and not the controller, so a comparison shows what was really
        // written. A store without sources and with both flags off gives "missing 0" and "webPwa
        // 0".
        std::vector<std::string> content;
        for (const auto &source : store().sources())
            content.push_back(describe(source));
        content.push_back("missing " + std::to_string(store().missingSourceAllowed()));
        content.push_back("webPwa " + std::to_string(store().webPwaSourceAllowed()));
        return content;
    }

    // Gives nullopt when the call succeeds. Only Common::Error is caught; another exception leaves
    // this function and fails the test.
    static std::optional<Failure> failureOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Common::Error &error) {
            // The number is cast to ErrorCode below, which means something only if the error
            // belongs to this category.
            EXPECT_EQ(error.code().category(), Core::TrustedSources::ErrorCodeCategory());
            return Failure{static_cast<ErrorCode>(error.code().value()), error.what()};
        }
        return std::nullopt;
    }

private:
    // Members are destroyed in reverse order, so the controller goes before the users, prompter
    // and store it was built on, and the store goes before its file.
    StoreFile m_file;
    std::optional<SQLiteDatabase> m_store;
    StrictMock<MockPrompter> m_prompter;
    FixedUserManager m_users;
    std::optional<Controller> m_controller;
    std::vector<std::string> m_events;
};

} // namespace

TEST_F(ControllerTest, AddingAStoredKeyIdDoesNothingWhateverItIsAndWhateverThePrompt)
{
    // The flag for packages without a source is still off here, so the calls below also show that
    // a stored id is accepted before the flag is looked at.
    store().addSource({NoSource, "", {}});
    store().addSource({"A1B2", "CN=Vendor", {}});
    const auto before = storeContent();

    for (const auto &keyId : {NoSource, std::string("A1B2")}) {
        for (const bool showPrompt : {true, false}) {
            SCOPED_TRACE(keyId + (showPrompt ? " with prompt" : " without prompt"));
            // The new subject must not replace the stored one. No prompter call is expected
            // either, so asking the administrator would fail the test.
            EXPECT_EQ(failureOf([&] { controller().addSource({keyId, "CN=Changed", {}}, showPrompt); }), std::nullopt);
            EXPECT_EQ(takeEvents(), std::vector<std::string>{});
            EXPECT_EQ(storeContent(), before);
        }
    }
}

TEST_F(ControllerTest, PseudoSourcesAreStoredWithTheirFlagOnWhenNoPromptIsAskedForOrTheFlagIsOn)
{
    // Each id appears twice: with the flag off and no prompt, where the flag is switched on and
    // announced before the source, and with the flag on and a prompt requested, where only the
    // source is announced and nobody is asked.
    const struct {
        std::string keyId;
        bool flagOn;
        bool showPrompt;
        std::vector<std::string> events;
        std::vector<std::string> content;
    } cases[] = {
        {NoSource,
         false,
         false,
         {"missingSourceAllowedChanged 1", "sourceAdded .no.source.apps  [ ]"},
         {".no.source.apps  [ ]", "missing 1", "webPwa 0"}},
        {NoSource, true, true, {"sourceAdded .no.source.apps  [ ]"}, {".no.source.apps  [ ]", "missing 1", "webPwa 0"}},
        {WebPwa,
         false,
         false,
         {"webPwaSourceAllowedChanged 1", "sourceAdded .web.pwa.apps  [ ]"},
         {".web.pwa.apps  [ ]", "missing 0", "webPwa 1"}},
        {WebPwa, true, true, {"sourceAdded .web.pwa.apps  [ ]"}, {".web.pwa.apps  [ ]", "missing 0", "webPwa 1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyId + " flag " + std::to_string(c.flagOn) + " prompt " + std::to_string(c.showPrompt));
        // Puts the store back to a known state for each row. It goes through the store and not the
        // controller, so no events of this step mix with those of the call.
        store().removeSource(NoSource);
        store().removeSource(WebPwa);
        // Only the flag that belongs to the row's own id can be on, so the expected content shows
        // that the other flag is left alone.
        store().setMissingSourceAllowed(c.keyId == NoSource && c.flagOn);
        store().setWebPwaSourceAllowed(c.keyId == WebPwa && c.flagOn);

        controller().addSource({c.keyId, "", {}}, c.showPrompt);

        EXPECT_EQ(takeEvents(), c.events);
        EXPECT_EQ(storeContent(), c.content);
    }
}

TEST_F(ControllerTest, PseudoSourceWithPromptAndItsFlagOffIsRefusedAfterANoticeToAnAdministrator)
{
    // A failed notice gives the same refusal as a delivered one and adds only a warning to the
    // log. A user who is not an administrator gets the authorization error instead, with no
    // notice.
    const struct {
        std::string keyId;
        bool administrator;
        bool noticeFails;
        Failure failure;
        std::string log;
    } cases[] = {
        {NoSource,
         true,
         false,
         {ErrorCode::PackagesWithoutSourceNotAllowed,
          "Attempt to add .no.source.apps, but installing packages without source signature is prohibited"},
         ""},
        {NoSource,
         true,
         true,
         {ErrorCode::PackagesWithoutSourceNotAllowed,
          "Attempt to add .no.source.apps, but installing packages without source signature is prohibited"},
         "[W] Couldn't find administrator dbus socket\n"},
        {WebPwa,
         true,
         false,
         {ErrorCode::SourceNotAllowed,
          "Attempt to add .web.pwa.apps, but installing packages with PWA source signature is prohibited"},
         ""},
        {NoSource,
         false,
         false,
         {ErrorCode::UserNotAuthorizedToManageTrustedSources, "The current user does not have administrator rights"},
         ""},
        {WebPwa,
         false,
         false,
         {ErrorCode::UserNotAuthorizedToManageTrustedSources, "The current user does not have administrator rights"},
         ""},
    };
    const auto before = storeContent();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failure.text + (c.noticeFails ? " after a failed notice" : ""));
        setAdministrator(c.administrator);
        // For other users no expectation is set, so the strict mock fails the test if a notice is
        // shown to them.
        if (c.administrator) {
            auto &notice = c.keyId == NoSource ? EXPECT_CALL(prompter(), confirmPackagesWithoutSource())
                                               : EXPECT_CALL(prompter(), confirmWebPwaSource());
            if (c.noticeFails)
                notice.WillOnce([]() -> bool {
                    throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                                        "Couldn't find administrator dbus socket");
                });
            else
                notice.WillOnce(Return(true));
        }

        std::optional<Failure> failure;
        // Only the call under test is captured, so an empty expected log means that this call
        // logged nothing.
        const std::string log = capturedLog([&] {
            failure = failureOf([&] { controller().addSource({c.keyId, "", {}}, true); });
        });

        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(takeEvents(), std::vector<std::string>{});
        EXPECT_EQ(storeContent(), before);
        // Checks the row's expectation while its trace is still in scope and keeps it from
        // carrying over to the next row.
        testing::Mock::VerifyAndClearExpectations(&prompter());
    }
}

TEST_F(ControllerTest, CertificateSourceWithPromptNeedsAnAdministratorWhoConfirms)
{
    const Source source{"A1B2", "CN=Vendor", {"com.vendor.app"}};
    const struct {
        const char *name;
        bool administrator;
        // An empty answer means that the prompter must not be reached at all, which differs from
        // an administrator who says no.
        std::optional<bool> answer;
        std::optional<Failure> failure;
    } cases[] = {
        {"not an administrator", false, std::nullopt,
         Failure{ErrorCode::UserNotAuthorizedToManageTrustedSources,
                 "The current user does not have administrator rights"}},
        {"refused", true, false,
         Failure{ErrorCode::SourceRejectedByAdministrator,
                 "The user rejected the request to add a new trusted source"}},
        {"confirmed", true, true, std::nullopt},
    };
    // The confirmed row has to be last: once the source is stored, adding it again does nothing,
    // and the refusals could not be seen.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setAdministrator(c.administrator);
        // The expectation matches with Source's equality, so the prompter must receive the bound
        // packages too, not just the key id and subject.
        if (c.answer)
            EXPECT_CALL(prompter(), confirmAddSource(source)).WillOnce(Return(*c.answer));

        EXPECT_EQ(failureOf([&] { controller().addSource(source, true); }), c.failure);
        testing::Mock::VerifyAndClearExpectations(&prompter());
    }
    // The signal carries the source as the caller gave it; the store keeps no bindings from it.
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"sourceAdded A1B2 CN=Vendor [ com.vendor.app ]"});
    EXPECT_EQ(storeContent(), (std::vector<std::string>{"A1B2 CN=Vendor [ ]", "missing 0", "webPwa 0"}));
}

TEST_F(ControllerTest, KeyIdsThatOnlyResemblePseudoSourcesAreCertificateSources)
{
    for (const std::string keyId : {".no.source.apps.extra", ".NO.SOURCE.APPS", ".Web.Pwa.Apps"}) {
        SCOPED_TRACE(keyId);
        // Being asked through confirmAddSource is what marks the id as a certificate source; a
        // pseudo-source with its flag off would lead to a notice and a refusal.
        EXPECT_CALL(prompter(), confirmAddSource(Source{keyId, "CN=Look-alike", {}})).WillOnce(Return(true));
        controller().addSource({keyId, "CN=Look-alike", {}}, true);
        testing::Mock::VerifyAndClearExpectations(&prompter());
    }
    EXPECT_FALSE(store().missingSourceAllowed());
    EXPECT_FALSE(store().webPwaSourceAllowed());
    // The ids that differ from a pseudo-source only in case are stored as they are, so all three
    // make rows of their own.
    EXPECT_EQ(store().sources().size(), 3u);
}

TEST_F(ControllerTest, WithoutPromptNeitherTheAdministratorNorThePrompterIsAsked)
{
    // The same user would be turned away if a prompt were requested; without one the rights are
    // not checked and the source is stored.
    setAdministrator(false);
    controller().addSource({"A1B2", "CN=Vendor", {}}, false);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"sourceAdded A1B2 CN=Vendor [ ]"});
}

TEST_F(ControllerTest, PrompterFailuresPassThroughAndChangeNothing)
{
    // Stands for a prompter that cannot get an answer. Its code and text must reach the caller
    // unchanged, unlike a failed notice for a pseudo-source, which is only logged.
    EXPECT_CALL(prompter(), confirmAddSource).WillOnce([](const Source &) -> bool {
        throw Common::Error(Core::TrustedSources::make_error_code(ErrorCode::Internal),
                            "Got an unexpected error reply from the trusted-sources-ui service ([a.b.C] gone)");
    });
    EXPECT_EQ(failureOf([&] {
                  controller().addSource({"A1B2", "CN=Vendor", {}}, true);
              }),
              (Failure{ErrorCode::Internal,
                       "Got an unexpected error reply from the trusted-sources-ui service ([a.b.C] gone)"}));
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});
    EXPECT_EQ(store().sources(), std::vector<Source>{});
}

TEST_F(ControllerTest, RemovingASourceAnnouncesThePackagesThatWereBoundToIt)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().bindPackage("com.vendor.app", "A1B2");
    store().bindPackage("com.vendor.tool", "A1B2");

    // The first call removes and announces the source. The second finds it gone and the third
    // names an id that was never there; both pass without an event or an error.
    controller().removeSource("A1B2");
    controller().removeSource("A1B2");
    controller().removeSource("never-stored");

    // The event lists both packages although their bindings are deleted with the source, so they
    // have to be read before the removal.
    EXPECT_EQ(takeEvents(),
              std::vector<std::string>{"sourceRemoved A1B2 CN=Vendor [ com.vendor.app com.vendor.tool ]"});
    EXPECT_FALSE(store().isPackageBound("com.vendor.app"));
    EXPECT_EQ(store().sources(), std::vector<Source>{});
}

TEST_F(ControllerTest, BindingAnnouncesOnlyTheSourceThatGainedThePackage)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().addSource({"C3D4", "CN=Other", {}});

    // The first call binds, the second repeats the same binding and is silent, and the third moves
    // the package to C3D4. The fourth names an unknown source and fails.
    controller().bindPackageToSource("com.vendor.app", "A1B2");
    controller().bindPackageToSource("com.vendor.app", "A1B2");
    controller().bindPackageToSource("com.vendor.app", "C3D4");
    EXPECT_EQ(failureOf([&] { controller().bindPackageToSource("com.vendor.app", "E5F6"); }),
              (Failure{ErrorCode::SourceNotFound, "Source doesn't exist (keyid=E5F6)"}));

    // The move gives one event, for C3D4; that A1B2 lost the package is not announced.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"sourceChanged A1B2 CN=Vendor [ com.vendor.app ]",
                                                      "sourceChanged C3D4 CN=Other [ com.vendor.app ]"}));
    // The failed call came after the move, so this also shows that it left the existing binding in
    // place.
    EXPECT_EQ(store().packageSource("com.vendor.app").keyId, "C3D4");
}

TEST_F(ControllerTest, UnbindingAnnouncesTheFormerSourceAndIgnoresUnboundPackages)
{
    store().addSource({"A1B2", "CN=Vendor", {}});
    store().bindPackage("com.vendor.app", "A1B2");
    store().bindPackage("com.vendor.tool", "A1B2");

    controller().unbindPackageFromSource("com.vendor.app");
    controller().unbindPackageFromSource("com.vendor.app");

    // The source is described as it is after the unbinding, with com.vendor.tool left. The second
    // call finds no binding and adds no event.
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"sourceChanged A1B2 CN=Vendor [ com.vendor.tool ]"});
}

TEST_F(ControllerTest, SwitchingAFlagOffRemovesItsPseudoSourceWithItsPackagesFirst)
{
    store().setMissingSourceAllowed(true);
    store().setWebPwaSourceAllowed(true);
    store().addSource({NoSource, "", {}});
    store().bindPackage("com.unsigned.app", NoSource);

    // Both flags are already on, so setting them again must not be announced.
    controller().setMissingSourceAllowed(true);
    controller().setWebPwaSourceAllowed(true);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});

    // The first flag has a stored pseudo-source, which is removed and announced before the flag
    // change. The second has none, so its flag change is the only event.
    controller().setMissingSourceAllowed(false);
    controller().setWebPwaSourceAllowed(false);
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"sourceRemoved .no.source.apps  [ com.unsigned.app ]",
                                        "missingSourceAllowedChanged 0", "webPwaSourceAllowedChanged 0"}));
    EXPECT_EQ(storeContent(), (std::vector<std::string>{"missing 0", "webPwa 0"}));

    // Switching a flag on does not store the pseudo-source; only the flag event follows.
    controller().setWebPwaSourceAllowed(true);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"webPwaSourceAllowedChanged 1"});
    EXPECT_TRUE(controller().webPwaSourceAllowed());
    EXPECT_FALSE(controller().missingSourceAllowed());
}

TEST_F(ControllerTest, AnAdministratorDecidingHoldsUpNoOtherCall)
{
    // Two promises steer the threads: asked tells that the prompt is open, and answer keeps it
    // open until this test decides.
    std::promise<void> asked;
    std::promise<bool> answer;
    EXPECT_CALL(prompter(), confirmAddSource).WillOnce([&](const Source &) {
        asked.set_value();
        return answer.get_future().get();
    });
    auto adding = std::async(std::launch::async, [&] { controller().addSource({"A1B2", "CN=Vendor", {}}, true); });
    // Without this wait the other call could finish before the prompt opens, and the test would
    // prove nothing.
    asked.get_future().wait();

    auto writing = std::async(std::launch::async, [&] { controller().setMissingSourceAllowed(true); });
    // If the open prompt blocked the other call, this would time out and give false. The result is
    // kept and checked later, because the answer has to be given first for the adding thread to
    // end.
    const bool written = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    answer.set_value(true);
    // Waits for the thread and rethrows its error, if any. The event list has no lock of its own,
    // so it is read only after this.
    adding.get();

    EXPECT_TRUE(written);
    // The flag event comes first although the adding began earlier, since the source is announced
    // only after the administrator's answer.
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"missingSourceAllowedChanged 1", "sourceAdded A1B2 CN=Vendor [ ]"}));
}

TEST_F(ControllerTest, StoreFailuresPassThroughWithTheStoreText)
{
    StoreFile unusable;
    // The table exists but has no version row, so reading the version fails and the store stays
    // unopened.
    unusable.sql("CREATE TABLE configuration(id TEXT PRIMARY KEY,data INTEGER NOT NULL);");
    std::optional<SQLiteDatabase> broken;
    capturedLog([&] { broken.emplace(unusable.configuration()); });
    FixedUserManager users;
    Controller controller(*broken, prompter(), users);

    // Covers a read, a stored source, a binding and a flag change. The source is added without a
    // prompt, so the prompter is not needed.
    const std::vector<std::pair<const char *, std::function<void()>>> calls{
        {"flag", [&] { controller.missingSourceAllowed(); }},
        {"add",
         [&] {
             controller.addSource({"A1B2", "CN=Vendor", {}}, false);
         }},
        {"bind", [&] { controller.bindPackageToSource("com.vendor.app", "A1B2"); }},
        {"set", [&] { controller.setWebPwaSourceAllowed(true); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // The text is that of the unopened store and not the one each operation gives for a failed
        // query, because that check comes before any SQL runs.
        EXPECT_EQ(failureOf(call), (Failure{ErrorCode::Internal, "Trusted sources database not initialized"}));
    }
}
