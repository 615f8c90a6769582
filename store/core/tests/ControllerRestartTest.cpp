#include "FakePkm.h"
#include "StoreFixture.h"

#include "common/Error.h"

using TestSupport::waitFor;

namespace {

/// The runtime manager's Intents1 and Control1 on the session bus, recording the starts and
/// terminations asked of it.
class FakeRuntimeManager {
public:
    using Map = std::map<std::string, sdbus::Variant>;

    FakeRuntimeManager()
        : m_connection(sdbus::createSessionBusConnection("ru.zyl.Launchwright"))
        , m_control(sdbus::createObject(*m_connection, "/ru/zyl/Launchwright/Control1"))
        , m_intents(sdbus::createObject(*m_connection, "/ru/zyl/Launchwright/Intents1"))
    {
        m_control->registerMethod("Terminate")
            .onInterface(ControlInterface)
            .implementedAs([this](const std::string &id) {
                record("Terminate " + id);
                if (id == "ru.example.stopped")
                    throw sdbus::Error("ru.zyl.Launchwright.Error.ProcessNotHandled", "not running");
            });
        m_control->registerSignal("Terminated").onInterface(ControlInterface).withParameters<std::string, Map>();
        m_control->finishRegistration();
        m_intents->registerMethod("InvokeIntent")
            .onInterface("ru.zyl.Launchwright.Intents1")
            .implementedAs([this](const std::string &intent, const Map &hints, const Map &) {
                record(intent + " " + hints.at("preferredHandler").get<std::string>());
                return Map{};
            });
        m_intents->finishRegistration();
        m_connection->enterEventLoopAsync();
    }

    ~FakeRuntimeManager() { m_connection->leaveEventLoop(); }

    void terminated(const std::string &id)
    {
        m_control->emitSignal("Terminated").onInterface(ControlInterface).withArguments(id, Map{});
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    static constexpr const char *ControlInterface = "ru.zyl.Launchwright.Control1";

    void record(const std::string &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }

    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_control;
    std::unique_ptr<sdbus::IObject> m_intents;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class ControllerRestartTest : public StoreTests::StoreFixture {
protected:
    void SetUp() override
    {
        StoreTests::StoreFixture::SetUp();
        runtime = std::make_unique<FakeRuntimeManager>();
        pkm = std::make_unique<StoreTests::FakePkm>(
            std::vector<PackageRecord>{{{"general.id", "ru.example.viewer"}, {"general.version", "1.0-1"}}});
        startController();
    }

    void TearDown() override
    {
        pkm.reset();
        controller.reset();
        runtime.reset();
        StoreTests::StoreFixture::TearDown();
    }

    bool waitForCalls(const std::vector<std::string> &expected)
    {
        return waitFor([&] { return runtime->calls() == expected; });
    }

    std::unique_ptr<FakeRuntimeManager> runtime;
    std::unique_ptr<StoreTests::FakePkm> pkm;
};

TEST_F(ControllerRestartTest, RestartedApplicationStartsOnceForEachRequestWhenItTerminates)
{
    const std::vector<std::string> restarts{"Terminate ru.example.viewer", "Terminate ru.example.viewer"};
    controller->restartApplication("ru.example.viewer");
    controller->restartApplication("ru.example.viewer");
    runtime->terminated("ru.example.other");
    runtime->terminated("ru.example.viewer");
    auto expected = restarts;
    expected.push_back("Start ru.example.viewer");
    EXPECT_TRUE(waitForCalls(expected)) << testing::PrintToString(runtime->calls());
    runtime->terminated("ru.example.viewer");
    expected.push_back("Start ru.example.viewer");
    EXPECT_TRUE(waitForCalls(expected)) << testing::PrintToString(runtime->calls());

    // A third end starts nothing: the marker's start, signalled after it, comes next.
    runtime->terminated("ru.example.viewer");
    controller->restartApplication("ru.example.marker");
    runtime->terminated("ru.example.marker");
    expected.push_back("Terminate ru.example.marker");
    expected.push_back("Start ru.example.marker");
    EXPECT_TRUE(waitForCalls(expected)) << testing::PrintToString(runtime->calls());
}

TEST_F(ControllerRestartTest, ApplicationWithAPendingUpgradeStartsWhenTheUpgradeCompletes)
{
    pkm->setPendingUpgrades({"ru.example.viewer"});
    controller->restartApplication("ru.example.viewer");
    runtime->terminated("ru.example.viewer");
    pkm->emitPackageUpgraded({{"general.id", "ru.example.viewer"}, {"general.version", "2.0-1"}});
    EXPECT_TRUE(waitForCalls({"Terminate ru.example.viewer", "Start ru.example.viewer"}))
        << testing::PrintToString(runtime->calls());
}

TEST_F(ControllerRestartTest, FailedTerminationKeepsTheRequestForALaterEnd)
{
    try {
        controller->restartApplication("ru.example.stopped");
        FAIL() << "the termination did not fail";
    } catch (const Common::Error &error) {
        EXPECT_EQ(error.code(), Common::make_error_code(Common::ErrorCode::Internal));
        EXPECT_STREQ(error.what(), "Coulnd't terminate application: ru.example.stopped");
    }
    runtime->terminated("ru.example.stopped");
    EXPECT_TRUE(waitForCalls({"Terminate ru.example.stopped", "Start ru.example.stopped"}))
        << testing::PrintToString(runtime->calls());
}

} // namespace
