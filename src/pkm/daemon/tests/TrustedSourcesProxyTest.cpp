/*
 * Puts the same requests to two package-manager proxies, one talking to the service over the bus
 * and one calling the served object's controller directly, and expects equal results from both.
 * Tests that loop over proxies() share one store and one user manager between the two passes, so
 * state left by the first pass has to be undone for the second. serve() must run before proxies(),
 * because the in-process proxy is built on the served object's controller. The tests that build a
 * bus proxy themselves leave serve() out, since they need the service's name for themselves or
 * without an owner.
 */
#include "tests/TrustedSourcesService.h"

#include "foundation/tests/ExpectError.h"
#include "controller/InProcessTrustedSourcesProxy.h"
#include "controller/TrustedSourcesProxy.h"

#include <future>
#include <gtest/gtest.h>

using namespace TrustedSourcesServiceTests;
using Common::ErrorCode;
using Core::PKM::ITrustedSourcesProxy;
using Core::PKM::PackageSource;
using TestSupport::expectError;
using TrustedSourcesTests::capturedLog;
using namespace std::chrono_literals;

namespace {

const std::string AddFailed = "Couldn't add package source certificate to trusted list";
// The bound package is a decoy: it must not turn up in the store, so a proxy that forwarded the
// caller's bound packages would fail the comparison of the stored sources.
const PackageSource Vendor{"A1B2", "CN=Vendor", {"com.vendor.stale"}};

class TrustedSourcesProxyTest : public TrustedSourcesService {
protected:
    // Both ways in: over the bus to the served object, and straight to its controller.
    std::vector<std::pair<const char *, std::unique_ptr<ITrustedSourcesProxy>>> proxies()
    {
        // The order counts, as the removal test takes index 0 for the bus and index 1 for the
        // controller.
        std::vector<std::pair<const char *, std::unique_ptr<ITrustedSourcesProxy>>> result;
        result.emplace_back("over the bus", std::make_unique<Core::PKM::TrustedSourcesProxy>());
        result.emplace_back("in process", std::make_unique<Core::PKM::InProcessTrustedSourcesProxy>(controller()));
        return result;
    }

    // The next `sourceRemoved` of the proxy.
    static std::future<PackageSource> nextRemoval(ITrustedSourcesProxy &proxy)
    {
        // Shared with the handler, which stays connected after this function has returned and
        // handed out only the future.
        auto removal = std::make_shared<std::promise<PackageSource>>();
        proxy.sourceRemoved.connect([removal](const PackageSource &source) {
            try {
                removal->set_value(source);
            } catch (const std::future_error &) {
                // Only the first removal is awaited.
            }
        });
        return removal->get_future();
    }

    static std::vector<std::string> packagesOf(std::future<PackageSource> &removal)
    {
        // The limit turns a lost signal into a failure instead of a hang. get() empties the
        // future, so each future can be passed here once.
        if (removal.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "no source was removed";
            return {};
        }
        return removal.get().boundPackages();
    }
};

} // namespace

TEST_F(TrustedSourcesProxyTest, RefusalsOfTheServiceBecomePackageManagerCodesWithTheRequestsOwnText)
{
    serve();
    // No reply is configured here, and the first case expects that to count as a refusal by the
    // administrator.
    const auto prompt = startPrompt();
    const struct {
        const char *name;
        std::function<void(TrustedSourcesTests::FixedUserManager &)> setUp;
        std::function<void(ITrustedSourcesProxy &)> request;
        ErrorCode code;
        std::string text;
    } cases[] = {
        {"the administrator declines",
         {},
         [](auto &proxy) { proxy.addSource(Vendor, true); },
         ErrorCode::SourceRejectedByAdministrator,
         AddFailed},
        {"packages without source are not allowed",
         {},
         [](auto &proxy) {
             // Nothing has switched packages without a source on, so this pseudo-source is refused
             // with a code of its own instead of the administrator's rejection.
             proxy.addSource({".no.source.apps", "", {}}, true);
         },
         ErrorCode::PackagesWithoutSourceNotAllowed,
         AddFailed},
        {"web applications are not allowed",
         {},
         [](auto &proxy) {
             proxy.addSource({".web.pwa.apps", "", {}}, true);
         },
         ErrorCode::SourceNotAllowed,
         AddFailed},
        {"the current user is no administrator", [](auto &users) { users.administrator = false; },
         [](auto &proxy) { proxy.addSource(Vendor, true); }, ErrorCode::UserNotAuthorizedToManageTrustedSources,
         AddFailed},
        {"the user manager is gone", [](auto &users) { users.serviceGone = true; },
         [](auto &proxy) { proxy.addSource(Vendor, true); }, ErrorCode::Internal, AddFailed},
        {"the source is not stored",
         {},
         [](auto &proxy) { proxy.bindPackageToSource("com.vendor.app", "E5F6"); },
         ErrorCode::Internal,
         "Couldn't bind package to trusted source"},
    };
    for (auto &[way, proxy] : proxies()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(way) + ": " + c.name);
            // Changes made by a setUp persist. Without this reset, "the user manager is gone" from
            // the bus pass would still hold when the in-process pass begins with "the
            // administrator declines", which would then end in Internal.
            users().administrator = true;
            users().serviceGone = false;
            // Cases written with {} hold an empty std::function, and calling one throws
            // std::bad_function_call.
            if (c.setUp)
                c.setUp(users());
            const std::string log = expectError([&] { c.request(*proxy); }, c.code, c.text);
            // rfind with position 0 can match only at the start, so the captured log must begin
            // with the error line.
            EXPECT_EQ(log.rfind("[E] ", 0), 0u) << log;
        }
    }
    EXPECT_EQ(store().sources(), std::vector<Core::TrustedSources::Source>{});
}

TEST_F(TrustedSourcesProxyTest, RequestsChangeTheStoreAsAskedWithoutTheCallersBoundPackages)
{
    serve();
    const auto prompt = startPrompt(R"({"methods": {"RequestConfirmation": {"reply": true}}})");
    // A request that checked rights would now throw. The prompt is set to accept, so only its
    // records can show whether it was asked.
    users().administrator = false;
    for (auto &[way, proxy] : proxies()) {
        SCOPED_TRACE(way);
        // In the first pass the id is not stored yet, so this relies on removal accepting an
        // unknown id; in the second it clears what the bus proxy added.
        store().removeSource("A1B2");

        proxy->addSource(Vendor, false);
        proxy->bindPackageToSource("com.vendor.app", "A1B2");
        proxy->bindPackageToSource("com.vendor.tool", "A1B2");
        proxy->unbindPackageFromSource("com.vendor.tool");
        // Unbinding a package that was never bound must pass silently, as an exception here would
        // end the test.
        proxy->unbindPackageFromSource("com.never.bound");

        EXPECT_EQ(store().sources(),
                  (std::vector<Core::TrustedSources::Source>{{"A1B2", "CN=Vendor", {"com.vendor.app"}}}));
        // The two settings get different values, so a proxy that mixed them up would fail one of
        // the next two checks.
        store().setWebPwaSourceAllowed(true);
        EXPECT_FALSE(proxy->missingSourceAllowed());
        EXPECT_TRUE(proxy->webPwaSourceAllowed());
        store().setWebPwaSourceAllowed(false);
    }
    // Without a prompt nobody was asked, not even whether the user is an administrator.
    EXPECT_EQ(prompt->records().size(), 0u);
}

TEST_F(TrustedSourcesProxyTest, SwitchingMissingSourcesOffAnnouncesThePackagesToRemove)
{
    if (const auto missing = administratorsGroupMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    storeUnsignedPackages();
    serve();
    auto ways = proxies();
    // Both handlers are connected before the property changes, because a removal announced earlier
    // would be missed. `ways` keeps the proxies alive while the futures are awaited.
    auto overTheBus = nextRemoval(*ways.at(0).second);
    auto inProcess = nextRemoval(*ways.at(1).second);

    EXPECT_EQ(setProperty(administrator(), "MissingSourceAllowed", false), "()");

    const std::vector<std::string> packages{"com.unsigned.app", "com.unsigned.tool"};
    EXPECT_EQ(packagesOf(overTheBus), packages);
    EXPECT_EQ(packagesOf(inProcess), packages);
}

TEST_F(TrustedSourcesProxyTest, ARemovalSignalWithoutUsableBoundPackagesAnnouncesNone)
{
    // The test owns the service's name and sends the signals itself.
    const auto connection = sdbus::createSystemBusConnection(BusName);
    const auto object = sdbus::createObject(*connection, ObjectPath);
    Core::PKM::TrustedSourcesProxy proxy;
    // The handler appends before it fulfils `last`, so once that future is ready both removals are
    // in place and can be read without a lock.
    std::vector<PackageSource> removals;
    std::promise<void> last;
    proxy.sourceRemoved.connect([&](const PackageSource &source) {
        removals.push_back(source);
        if (source.keyId() == "last")
            last.set_value();
    });

    using Properties = Core::TrustedSources::SourceProperties;
    // Four signals go out and two removals are expected. The added and changed ones carry a proper
    // list and must still be ignored; the removals carry a plain string instead of a list, and
    // then no property at all.
    const std::vector<std::pair<const char *, Core::TrustedSources::WireSource>> signals{
        {"SourceAdded",
         {"A1B2", "CN=Vendor", Properties{{"BoundPackages", sdbus::Variant(std::vector<std::string>{"x"})}}}},
        {"SourceChanged",
         {"A1B2", "CN=Vendor", Properties{{"BoundPackages", sdbus::Variant(std::vector<std::string>{"x"})}}}},
        {"SourceRemoved", {"A1B2", "CN=Vendor", Properties{{"BoundPackages", sdbus::Variant(std::string("x"))}}}},
        {"SourceRemoved", {"last", "CN=Other", Properties{}}},
    };
    for (const auto &[member, source] : signals)
        object->emitSignal(member).onInterface(Interface).withArguments(source);

    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    // Stops the test here, since the checks below index both elements.
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0].keyId(), "A1B2");
    EXPECT_EQ(removals[0].subject(), "CN=Vendor");
    EXPECT_EQ(removals[0].boundPackages(), std::vector<std::string>{});
    EXPECT_EQ(removals[1].boundPackages(), std::vector<std::string>{});
}

TEST_F(TrustedSourcesProxyTest, AnAbsentServiceFailsEveryRequestAsInternal)
{
    // Creating the proxy must work while nobody owns the name; the failure is due only when a
    // request is made.
    Core::PKM::TrustedSourcesProxy proxy;
    const struct {
        std::function<void()> request;
        std::string text;
    } cases[] = {
        {[&] { proxy.addSource(Vendor, false); }, AddFailed},
        {[&] { proxy.bindPackageToSource("com.vendor.app", "A1B2"); }, "Couldn't bind package to trusted source"},
        {[&] { proxy.unbindPackageFromSource("com.vendor.app"); }, "Couldn't unbind package from trusted source"},
        {[&] { proxy.missingSourceAllowed(); }, "Couldn't query whether packages without a source are allowed"},
        {[&] { proxy.webPwaSourceAllowed(); }, "Couldn't query whether web applications are allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string log = expectError(c.request, ErrorCode::Internal, c.text);
        // The error text tells just which request failed, so the name of the unreachable service
        // has to be found in the log.
        EXPECT_NE(log.find("ru.zyl.PKM"), std::string::npos) << log;
    }
}
