/*
 * The tests drive a Mediator directly, through its package hooks and configuration calls, and
 * never start its run loop. Below it sits a real ConfigManager on temporary files; above it, the
 * factory passed to the constructor supplies a registry that writes each request into the
 * fixture's `calls` as text such as "add org.a.app". A test usually empties that log with
 * takeCalls(), acts, and compares the new entries, so both missing and surplus requests show.
 * Results that are not requests are read back from the mediator or from the files.
 */
#include "core/Mediator.h"
#include "SetguardFixtures.h"
#include "core/ConfigManager.h"
#include "core/Error.h"
#include "support/PrivateBusTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Setguard;
using namespace Setguard::Core;
using Types::Mini::ConfigValue;
namespace fs = std::filesystem;

namespace {

/// Stands for the per-application objects: records what the mediator asks of them.
class RecordingRegistry final : public DBus::Application::IObjectRegistry {
public:
    explicit RecordingRegistry(std::vector<std::string> &calls, const std::vector<std::string> &ids)
        : m_calls(calls)
    {
        // Ids given at construction are logged like later installs, so a test sees one "add" line
        // per application whichever way it came.
        for (const auto &id : ids)
            add(id);
    }
    void add(const std::string &id) override { m_calls.push_back("add " + id); }
    void remove(const std::string &id) override { m_calls.push_back("remove " + id); }
    void emitConfigurationChanged(const std::string &id) override { m_calls.push_back("emit " + id); }

private:
    // Refers to the fixture's log, which must therefore outlive the registry.
    std::vector<std::string> &m_calls;
};

/// The mediator on a private system bus over the configuration manager on temporary files, with
/// org.a.app and org.b.app managed at start.
class MediatorOnFiles : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // The skip returns from SetUp with `mediator` still null; gtest then does not run the test
        // body.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the daemon gives the folders it creates to their users";
        fs::create_directories(dir / "home/alice");
        // All three have a schema on disk, but the list written below names only the first two,
        // which leaves org.c.app installable and not yet managed.
        for (const std::string id : {"org.a.app", "org.b.app", "org.c.app"})
            dir.write("usr/share/" + id + "/setguard/configuration.xml", SetguardTest::TestSchema);
        // Must exist before the mediator is built, because the ids handed to the object factory
        // come from it.
        dir.write("var/lib/setguard/config.txt", "org.a.app\norg.b.app\n");
        auto manager = std::make_unique<ConfigManager>(
            std::make_shared<SetguardTest::TempLayout>(dir),
            std::make_shared<SetguardTest::FixedUsers>(std::vector<std::pair<std::string, UserId>>{{"alice", 100001}}));
        mediator = std::make_unique<Mediator>(
            std::make_unique<TimedConnection>(sdbus::createSystemBusConnection(), std::chrono::seconds(1)),
            std::move(manager),
            [this](TimedConnection &, DBus::Application::IController &controller, const std::vector<std::string> &ids) {
                // Kept to check below that the mediator passes itself as the controller the
                // objects call back.
                objectsController = &controller;
                return std::make_unique<RecordingRegistry>(calls, ids);
            });
        EXPECT_EQ(objectsController, static_cast<DBus::Application::IController *>(mediator.get()));
    }

    // Returns the log and leaves it empty, so the next call reports only what happened in between.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    TestSupport::TempDir dir;
    std::vector<std::string> calls;
    DBus::Application::IController *objectsController = nullptr;
    // Declared last and so destroyed first, while `dir` and `calls`, which its parts refer to,
    // still exist.
    std::unique_ptr<Mediator> mediator;
};

Types::Mini::Config mediatedLimit(int value)
{
    return {{"limit", ConfigValue(Types::ValueType::Integer, value, Types::Reason::SetByAdmin)}};
}

} // namespace

TEST_F(MediatorOnFiles, MakesOneObjectPerManagedApplicationAtStart)
{
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"add org.a.app", "add org.b.app"}));
    EXPECT_EQ(mediator->getApplications(), (std::vector<std::string>{"org.a.app", "org.b.app"}));
}

TEST_F(MediatorOnFiles, PackageHooksAddAndRemoveObjectsOnlyWhenTheManagerAgrees)
{
    // Drops the two "add" lines from the start, so that the expected list begins with the first
    // hook.
    takeCalls();
    mediator->onInstall("org.c.app");
    // The application is already managed by now, so a repeated install must not make a second
    // object.
    mediator->onInstall("org.c.app");
    mediator->onInstall("org.no-schema.app");
    // Below usr/share this id would resolve to tmp/x, outside the folder of schemas; no object may
    // come of it.
    mediator->onInstall("../../tmp/x");
    mediator->onUpgrade("org.a.app");
    mediator->onRemove("org.a.app");
    mediator->onRemove("org.unknown.app");

    // Seven hook calls leave two entries: the first install of org.c.app and the removal of
    // org.a.app.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"add org.c.app", "remove org.a.app"}));
    EXPECT_EQ(mediator->getApplications(), (std::vector<std::string>{"org.b.app", "org.c.app"}));
}

TEST_F(MediatorOnFiles, OnlyTheAdministratorsChangeIsAnnouncedAndOnlyWhenItWasTaken)
{
    takeCalls();
    mediator->changeConfiguration("org.a.app", -1, Types::Initiator::Admin, mediatedLimit(9));
    // An empty set of values is still an accepted change and is announced like the first one.
    mediator->changeConfiguration("org.a.app", -1, Types::Initiator::Admin, {});
    EXPECT_THROW(mediator->changeConfiguration("org.z.app", -1, Types::Initiator::Admin, mediatedLimit(9)), Error);
    // This overload takes no initiator and is the application's own change; it succeeds, yet adds
    // no "emit" line.
    mediator->changeConfiguration(
        "org.a.app", std::nullopt,
        {{"mode", ConfigValue(Types::ValueType::String, std::string("b"), Types::Reason::SetByUser)}});

    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"emit org.a.app", "emit org.a.app"}));
    EXPECT_TRUE(fs::exists(dir / "var/lib/setguard/org.a.app/settings.json")) << "-1 is all users";
}

TEST_F(MediatorOnFiles, ApplicationsViewIsTheValuesInForceForTheCurrentUser)
{
    mediator->changeConfiguration("org.a.app", -1, Types::Initiator::Admin, mediatedLimit(9));
    mediator->changeConfiguration(
        "org.a.app", std::nullopt,
        {{"mode", ConfigValue(Types::ValueType::String, std::string("b"), Types::Reason::SetByUser)}});

    // Without a user id the values are those of the current user, here alice as the first of
    // FixedUsers. The result joins the administrator's limit of 9, in place of the schema's 5,
    // with her own mode.
    const auto values = mediator->getConfiguration("org.a.app", std::nullopt);

    EXPECT_EQ(values.at("limit"), ConfigValue(Types::ValueType::Integer, 9, Types::Reason::SetByAdmin));
    // The value was sent as a String and comes back as a Select, the type the schema gives the
    // key.
    EXPECT_EQ(values.at("mode"), ConfigValue(Types::ValueType::Select, std::string("b"), Types::Reason::SetByUser));
    // The view for all users does not contain alice's "b"; mode still has the schema's "a".
    const auto admin = mediator->getConfiguration("org.a.app", -1);
    EXPECT_EQ(std::get<Types::Managed::SelectBase<std::string>>(admin.at("mode").value()).value, "a");
}

TEST_F(MediatorOnFiles, AHomeThatFailsNeitherSilencesTheChangeNorKeepsTheObjectOfARemovedApplication)
{
    takeCalls();
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "home/alice/.config");
    // Puts a link where alice's settings folder belongs, so that work in her home fails while the
    // shared folder stays usable.
    fs::create_directory_symlink(dir / "elsewhere", dir / "home/alice/.config/setguard");

    testing::internal::CaptureStdout();
    mediator->changeConfiguration("org.a.app", -1, Types::Initiator::Admin, mediatedLimit(9));
    // What cannot be deleted outside the homes still fails the removal, but the application has
    // left the list, and its object goes with it.
    const fs::path global = dir / "var/lib/setguard/org.a.app/settings.json";
    // Also proves that the change reached the shared file despite the failing home.
    ASSERT_TRUE(fs::remove(global));
    fs::create_directory(global);
    EXPECT_THROW(mediator->onRemove("org.a.app"), Error);
    testing::internal::GetCapturedStdout();

    // The "remove" entry must be there although onRemove threw, otherwise the object would outlive
    // its application.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"emit org.a.app", "remove org.a.app"}));
    EXPECT_EQ(mediator->getApplications(), (std::vector<std::string>{"org.b.app"}));
}
