#include "QuickActionReader.h"
#include "SettingsSession.h"

#include <QDBusConnection>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <support/StandIn.h>
#include <support/qt/SpinUntil.h>

namespace {

using SettingsTests::MessageLog;
using SettingsTests::SettingsSession;

// Path and interface are the same for each action, so a test picks its outcome through service and
// method. An empty package leaves the "requires-package" key out instead of storing an empty
// string.
QVariantMap action(const QString &service, const QString &method, const QString &package = {})
{
    QVariantMap params{{"remote-service", service},
                       {"remote-path", "/StoreClient"},
                       {"remote-interface", "com.vinta.vintastore"},
                       {"remote-method", method},
                       {"remote-arguments", QVariantList{QStringLiteral("argument")}}};
    if (!package.isEmpty())
        params.insert("requires-package", package);
    return params;
}

class QuickActionReaderTest : public testing::Test {
protected:
    // Runs before the first fixture object is constructed, so the session's environment is in
    // place before a reader exists.
    static void SetUpTestSuite() { SettingsSession::get(); }

    std::unique_ptr<TestSupport::StandIn> store(const std::string &config = "{}")
    {
        return std::make_unique<TestSupport::StandIn>("vintastore-standin", SettingsSession::get().busAddress(),
                                                      "com.vinta.vintastore", config);
    }

    QuickActionReader reader;
};

TEST_F(QuickActionReaderTest, AnUnknownServiceHasTheStoreShowTheRequiredPackage)
{
    auto storeApp = store();
    MessageLog log;
    // Two entries on the same call: the first one that names a package decides.
    reader.trigger(action("org.example.Missing", "open"));
    reader.trigger(action("org.example.Missing", "open", "example-flash"));
    reader.trigger(action("org.example.Missing", "open", "other-package"));
    // The errors come back through the event loop, so it runs while the store is waited for.
    ASSERT_TRUE(spinUntil([&] { return !storeApp->records().empty(); }));
    const auto records = storeApp->records();
    EXPECT_EQ(records.at(0).at("member"), "showApp");
    EXPECT_EQ(records.at(0).at("args"), boost::json::array{"example-flash"});
    // One request for a package does not silence the others: each of the three failed calls still
    // gets its own log line.
    ASSERT_TRUE(spinUntil([&] { return log.count("Failed to send dbus call to:") == 3; }));
    EXPECT_EQ(log.count("service=org.example.Missing path=/StoreClient interface=com.vinta.vintastore method=open. "
                        "Error was: org.freedesktop.DBus.Error.ServiceUnknown"),
              3);
}

TEST_F(QuickActionReaderTest, AnUnknownServiceWithoutPackageOnlyLogs)
{
    auto storeApp = store();
    MessageLog log;
    reader.trigger(action("org.example.Missing", "open"));
    ASSERT_TRUE(spinUntil([&] { return log.count("Failed to send dbus call to:") == 1; }));
    // A call that reaches the store shows that nothing was sent before it.
    reader.trigger(action("com.vinta.vintastore", "showApp"));
    ASSERT_TRUE(spinUntil([&] { return !storeApp->records().empty(); }));
    const auto records = storeApp->records();
    // "argument" comes from the second action, so the first recorded call is that one and not a
    // request caused by the missing service.
    EXPECT_EQ(records.at(0).at("args"), boost::json::array{"argument"});
}

TEST_F(QuickActionReaderTest, ANoReplyErrorIsSilent)
{
    // The replies are used up in order: the first showApp call gets NoReply, the second gets Busy.
    auto storeApp = store(R"({"methods": {"showApp": [{"error": {"name": "org.freedesktop.DBus.Error.NoReply"}},
                                                      {"error": {"name": "org.example.Error.Busy"}}]}})");
    MessageLog log;
    reader.trigger(action("com.vinta.vintastore", "showApp", "package"));
    storeApp->waitForRecords(1);
    reader.trigger(action("com.vinta.vintastore", "showApp", "package"));
    // Two calls failed but one line is logged, and the next check shows that it belongs to Busy.
    ASSERT_TRUE(spinUntil([&] { return log.count("Failed to send dbus call to:") == 1; }));
    EXPECT_EQ(log.count("org.example.Error.Busy"), 1);
    // A request for the package would be a showApp record too, so exactly two records mean that
    // neither error led to one, although both actions name a package.
    EXPECT_EQ(storeApp->records().size(), 2u);
}

TEST_F(QuickActionReaderTest, WritesTheActionAsARemoteActionText)
{
    // Sections 0 to 3 are the first four words; how the arguments are written after them is left
    // open.
    EXPECT_EQ(reader.remoteActionString(action("org.example.Flash", "toggle")).section(' ', 0, 3),
              "org.example.Flash /StoreClient com.vinta.vintastore toggle");
}

} // namespace
