#include "trustedsources/DBusPrompter.h"

#include "foundation/Error.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"
#include "trustedsources/ErrorCode.h"

#include <gtest/gtest.h>

using Core::TrustedSources::DBusPrompter;
using Core::TrustedSources::ErrorCode;
using Core::TrustedSources::Source;
using namespace TestSupport;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

constexpr const char *PromptName = "ru.zyl.PKM.TrustedSourcesUI";

class DBusPrompterTest : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> startPrompt(const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("trustedsources-ui-standin", sessionBus().address(), PromptName, config);
    }

    DBusPrompter prompter(std::chrono::microseconds timeout = 10s)
    {
        // The address is copied into the factory, so the factory holds no reference to the fixture
        // and connects to the private bus rather than to the user's own session bus.
        const std::string address = sessionBus().address();
        return DBusPrompter([address] { return sdbus::createSessionBusConnectionWithAddress(address); }, timeout);
    }

    // The text of the Common::Error that the request raised, which must be Internal.
    static std::string failureOf(const std::function<void()> &request)
    {
        // Without an error the helper records a failure and returns an empty string, which then
        // fails the caller's comparison too. Exceptions of other types are not caught here and
        // reach the test framework.
        try {
            request();
        } catch (const Common::Error &error) {
            EXPECT_EQ(error.code(), ErrorCode::Internal);
            return error.what();
        }
        ADD_FAILURE() << "no error raised";
        return {};
    }
};

} // namespace

TEST_F(DBusPrompterTest, SendsEachKindWithItsDetailsAndReturnsTheAnswer)
{
    // Both answers are tried, so a prompter that returned a constant would fail in one of the
    // rounds.
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        const auto prompt = startPrompt(R"({"methods": {"RequestConfirmation": {"reply": )" +
                                        std::string(answer ? "true" : "false") + "}}}");
        auto asker = prompter();

        EXPECT_EQ(asker.confirmPackagesWithoutSource(), answer);
        EXPECT_EQ(asker.confirmWebPwaSource(), answer);
        // The bound package is given on purpose: the expected arguments below hold the subject and
        // the key id but no package.
        EXPECT_EQ(asker.confirmAddSource(Source{"A1:B2", "CN=Vendor", {"com.vendor.app"}}), answer);

        // The records are compared by position, so the three requests above must stay in the same
        // order as these checks.
        const auto records = prompt->waitForRecords(3);
        EXPECT_EQ(records.at(0).at("args"), (json::array{"PackagesWithoutSourceNotAllowed", json::object{}}));
        EXPECT_EQ(records.at(1).at("args"), (json::array{"PackagesWithWebPwaSourceNotAllowed", json::object{}}));
        EXPECT_EQ(records.at(2).at("args"),
                  (json::array{"AddSource", json::object{{"SourceSubject", "CN=Vendor"}, {"SourceKeyID", "A1:B2"}}}));
    }
}

TEST_F(DBusPrompterTest, ErrorRepliesBecomeInternalErrorsNamingTheReply)
{
    const auto prompt = startPrompt(
        R"({"methods": {"RequestConfirmation": {"error": {"name": "org.example.Error.Busy", "message": "Try later"}}}})");

    EXPECT_EQ(failureOf([&] {
                  prompter().confirmAddSource({"A1:B2", "CN=Vendor", {}});
              }),
              "Got an unexpected error reply from the trusted-sources-ui service ([org.example.Error.Busy] Try later)");
}

TEST_F(DBusPrompterTest, AnAbsentOrSlowAdministratorIsAnError)
{
    const std::string prefix =
        "Got an unexpected error reply from the trusted-sources-ui service ([org.freedesktop.DBus.Error.";

    EXPECT_EQ(failureOf([&] { prompter().confirmWebPwaSource(); }).rfind(prefix + "ServiceUnknown] ", 0), 0u);

    const auto prompt = startPrompt(R"({"methods": {"RequestConfirmation": {"reply": true, "delayMs": 5000}}})");
    const auto asked = std::chrono::steady_clock::now();
    // The reply comes after 5000 ms but the prompter waits 300 ms. The limit of 4 s below lies
    // under the delay, so a prompter that sat out the reply would be caught even if it then raised
    // an error.
    EXPECT_EQ(failureOf([&] { prompter(300ms).confirmAddSource({"A1:B2", "CN=Vendor", {}}); }).rfind(prefix, 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
}

TEST_F(DBusPrompterTest, FailingToReachAnAdministratorPassesThroughUnchanged)
{
    DBusPrompter asker([]() -> std::unique_ptr<sdbus::IConnection> {
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                            "Couldn't find administrator dbus socket");
    });
    try {
        asker.confirmPackagesWithoutSource();
        ADD_FAILURE() << "no error raised";
    } catch (const Common::Error &error) {
        // This is Internal of the Common category, not of the trusted-sources one, which is why
        // failureOf can't be used here: the factory's error must not be wrapped.
        EXPECT_EQ(error.code(), Common::ErrorCode::Internal);
        EXPECT_STREQ(error.what(), "Couldn't find administrator dbus socket");
    }
}
