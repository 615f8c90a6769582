#include "ApplicationsSettingsModel.h"
#include "SettingsSession.h"
#include "UserApplicationsFilterModel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QSignalSpy>
#include <boost/json/serialize.hpp>
#include <didizurodud-uz5/LauncherFolderModel.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <support/BusNames.h>
#include <support/NssWrapperChild.h>
#include <support/OverlayMounts.h>
#include <support/Process.h>
#include <support/StandIn.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using SettingsTests::MessageLog;
using SettingsTests::SettingsSession;
using TestSupport::StandIn;

// The QML document, the passwd file and the expected calls repeat this number as text, so they
// have to change together with it.
constexpr uint TestUid = 100000;
constexpr int AllowedOnly = ApplicationsSettingsModel::AllowedOnly;
constexpr int AutostartedOnly = ApplicationsSettingsModel::AutostartedOnly;

// The extra text lands inside the X-Application group, which is where a Permissions line belongs.
// For "notes" the two names give org.example.notes, matching the file name under which the
// fixtures store the text.
std::string desktopFile(const std::string &name, const std::string &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=icon-" + name + "\nExec=/usr/bin/" + name +
           "\n[X-Application]\nOrganizationName=org.example\nApplicationName=" + name + "\n" + extra;
}

// Used both by the test process and by the child process below, so the two ask for the same user's
// rows and differ only in the user databases they see.
const char *const AdministratorsDocument = "import com.vinta.settings 1.0\nApplicationSettingsModel { uid: 100000 }";

// The rows of the system's applications for the user 100000, counted from QML in a process whose user
// and group databases make that user a member of "kestrane-system".
[[maybe_unused]] const bool kCountsForAdministrators =
    TestSupport::NssWrapperChild::define("applications of an administrator", []() -> std::string {
        // QCoreApplication takes argc by reference and needs argc and argv to stay valid for its
        // whole lifetime. The name is an array because argv holds pointers to non-const
        // characters.
        static int argc = 1;
        static char name[] = "nss-child";
        static char *argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QQmlEngine engine;
        engine.addImportPath(SettingsTests::qmlModules());
        QQmlComponent component(&engine);
        component.setData(AdministratorsDocument, QUrl());
        std::unique_ptr<QObject> model(component.create());
        // The returned text is the child's result, so a QML error shows up in the parent as a
        // mismatch with the expected count.
        if (!model)
            return "error: " + component.errorString().toStdString();
        return std::to_string(QQmlProperty::read(model.get(), "count").toInt());
    });

// The settings model over a launcher folder of two applications, org.example.clock and
// org.example.notes (in that order), for the user 100000, with the sandbox daemon's stand-in on the
// private system bus.
class ApplicationsServicesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SettingsSession::get(); }

    void SetUp() override
    {
        // The session is shared between tests, so settings stored by an earlier one would
        // otherwise be the starting state of the next.
        SettingsSession::get().dconf({"reset", "-f", "/apps/vinta-settings/"});
        for (const char *name : {"clock", "notes"})
            apps.write(std::string("org.example.") + name + ".desktop", desktopFile(name));
        // The desktop files exist before the folder model is made. In the role checks below, row 0
        // is clock and row 1 is notes.
        launcher = std::make_unique<LauncherFolderModel>(QString::fromStdString(apps.path().string()), nullptr);
    }

    void startKestjail(const std::string &config = "{}")
    {
        kestjail = std::make_unique<StandIn>("kestjaild-standin", SettingsSession::get().systemBusAddress(),
                                             "org.kestraneos.kestjaild1", config);
    }

    // The model gets the fixture's launcher as a plain pointer. Tests hold the returned model in a
    // local variable, so it is destroyed before the fixture's members are.
    std::unique_ptr<ApplicationsSettingsModel> model(int mode, uint uid = TestUid)
    {
        auto made = std::make_unique<ApplicationsSettingsModel>(nullptr, 1000, nullptr);
        made->setUid(uid);
        made->setApplications(launcher.get());
        made->componentComplete();
        // Set after completion, the mode fetches its list once: a second fetch still under way would
        // overwrite a test's first edit.
        made->setFilterMode(mode);
        return made;
    }

    // The calls a stand-in received, each as its member and its arguments in JSON.
    static std::vector<std::string> calls(const StandIn &standIn, const std::string &only = {})
    {
        std::vector<std::string> made;
        for (const auto &record : standIn.records()) {
            const std::string member(record.at("member").as_string());
            // An empty filter keeps every call. A SetAllowlist call with the arguments 100000 and
            // an empty list becomes "SetAllowlist[100000,[]]".
            if (only.empty() || member == only)
                made.push_back(member + boost::json::serialize(record.at("args")));
        }
        return made;
    }

    // Waits for at least this many calls, so surplus ones pass here and are noticed only where a
    // test compares the whole list afterwards. It dereferences kestjail, so startKestjail() has to
    // come first.
    bool waitForCalls(std::size_t count, const std::string &only = {}) const
    {
        return spinUntil([&] { return calls(*kestjail, only).size() >= count; });
    }

    static bool role(const ApplicationsSettingsModel &model, int row, int role)
    {
        return model.data(model.index(row), role).toBool();
    }

    TestSupport::TempDir apps{"launcher-apps"};
    // Declared after apps, so the folder model is destroyed before the directory it lists.
    std::unique_ptr<LauncherFolderModel> launcher;
    std::unique_ptr<StandIn> kestjail;
};

TEST_F(ApplicationsServicesTest, AllowedOnlyReadsAndEditsTheUsersAllowlist)
{
    startKestjail(R"({"methods": {"GetAllowlist": {"reply": ["org.example.clock"]}}})");
    auto applications = model(AllowedOnly);
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps() == QStringList{"org.example.clock"}; }));
    EXPECT_TRUE(role(*applications, 0, ApplicationsSettingsModel::AllowedRole));
    EXPECT_FALSE(role(*applications, 1, ApplicationsSettingsModel::AllowedRole));

    QSignalSpy selected(applications.get(), &ApplicationsSettingsModel::selectedAppsChanged);
    // The argument is a desktop file name, while the list holds ids: the suffix is dropped before
    // the id is added or removed.
    applications->toggleSelectedApp("org.example.notes.desktop");
    EXPECT_EQ(applications->selectedApps(), (QStringList{"org.example.clock", "org.example.notes"}));
    // The list shows the edit as soon as the call returns; the signal may come later, so it is
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return selected.count() == 1; }));
    EXPECT_TRUE(role(*applications, 1, ApplicationsSettingsModel::AllowedRole));

    // The repeated id is sent to the daemon as given. Toggling clock off afterwards removes both
    // of its copies and leaves notes alone.
    applications->applyPolicyRules({"org.example.clock", "org.example.notes", "org.example.clock"});
    applications->toggleSelectedApp("org.example.clock.desktop");
    EXPECT_EQ(applications->selectedApps(), QStringList{"org.example.notes"});
    applications->selectAllApps();
    applications->clearSelectedApps();
    // Six calls from five edits: selectAllApps sends an empty list and then the full one, and each
    // of the other edits sends one. The last empty list comes from clearSelectedApps.
    ASSERT_TRUE(waitForCalls(6, "SetAllowlist"));
    EXPECT_EQ(calls(*kestjail, "SetAllowlist"),
              (std::vector<std::string>{
                  R"(SetAllowlist[100000,["org.example.clock","org.example.notes"]])",
                  R"(SetAllowlist[100000,["org.example.clock","org.example.notes","org.example.clock"]])",
                  R"(SetAllowlist[100000,["org.example.notes"]])", R"(SetAllowlist[100000,[]])",
                  R"(SetAllowlist[100000,["org.example.clock","org.example.notes"]])", R"(SetAllowlist[100000,[]])"}));
}

TEST_F(ApplicationsServicesTest, ARefusedAllowlistIsLoggedAndReadBack)
{
    MessageLog log;
    startKestjail(R"({"methods": {"GetAllowlist": {"reply": ["org.example.clock"]},
                                  "SetAllowlist": {"error": {"name": "org.kestraneos.kestjaild1.Error.Denied"}}}})");
    auto applications = model(AllowedOnly);
    ASSERT_TRUE(spinUntil([&] { return !applications->selectedApps().isEmpty(); }));
    applications->toggleSelectedApp("org.example.notes.desktop");
    // The three are the fetch made on choosing the mode, the refused SetAllowlist, and the fetch
    // that the refusal sets off. That last one takes notes out of the list again.
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(calls(*kestjail).back(), "GetAllowlist[100000]");
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps() == QStringList{"org.example.clock"}; }));
    EXPECT_EQ(log.count("Failed to set allowlist for uid 100000. Error: org.kestraneos.kestjaild1.Error.Denied"), 1);
}

TEST_F(ApplicationsServicesTest, TheAllowlistSwitchIsOnForANonZeroAnswer)
{
    startKestjail(R"({"methods": {"GetAllowlistEnabled": [{"reply": 2}, {"reply": 0}, {"reply": 1},
                                                          {"error": {"name": "a.b.Failed"}}],
                                  "GetAlwaysAllowedApplications": {"reply": ["org.example.notes"]}}})");
    auto applications = model(AllowedOnly);
    QVector<bool> read;
    // The property asks the daemon on each read and waits for the answer, so the four reads meet
    // the four scripted answers in order: 2 is on, 0 is off, 1 is on, and the error counts as off.
    for (int i = 0; i < 4; ++i)
        read.append(applications->property("filterModeEnabled").toBool());
    EXPECT_EQ(read, (QVector<bool>{true, false, true, false}));
    // Each switch found on fetches the always-allowed applications and the allowlist again.
    ASSERT_TRUE(waitForCalls(2, "GetAlwaysAllowedApplications"));
    ASSERT_TRUE(spinUntil([&] { return role(*applications, 1, ApplicationsSettingsModel::AlwaysAllowedRole); }));
    EXPECT_FALSE(role(*applications, 0, ApplicationsSettingsModel::AlwaysAllowedRole));
}

TEST_F(ApplicationsServicesTest, SwitchingTheAllowlistOffEmptiesIt)
{
    startKestjail();
    auto applications = model(AllowedOnly);
    applications->applyPolicyRules({"org.example.clock"});
    QSignalSpy switched(applications.get(), &ApplicationsSettingsModel::filterModeEnabledChanged);
    applications->setProperty("filterModeEnabled", true);
    ASSERT_TRUE(spinUntil([&] { return switched.count() == 1; }));
    EXPECT_TRUE(applications->property("filterModeEnabled").toBool());
    applications->setProperty("filterModeEnabled", false);
    ASSERT_TRUE(spinUntil([&] { return switched.count() == 2; }));
    // The first of these calls carries the rule applied above, the second is the empty list sent
    // on switching off. Switching on sends no list, and the switch itself travels as the number 1
    // or 0.
    ASSERT_TRUE(waitForCalls(2, "SetAllowlist"));
    EXPECT_EQ(calls(*kestjail, "SetAllowlistEnabled"),
              (std::vector<std::string>{"SetAllowlistEnabled[100000,1]", "SetAllowlistEnabled[100000,0]"}));
    EXPECT_EQ(calls(*kestjail, "SetAllowlist").back(), "SetAllowlist[100000,[]]");
    EXPECT_FALSE(applications->property("filterModeEnabled").toBool());
}

TEST_F(ApplicationsServicesTest, ARefusedSwitchKeepsTheAllowlistAndHasTheSwitchReadAgain)
{
    MessageLog log;
    startKestjail(R"({"methods": {"GetAllowlist": {"reply": ["org.example.clock"]},
                                  "SetAllowlistEnabled": {"error": {"name": "a.b.Denied"}}}})");
    auto applications = model(AllowedOnly);
    ASSERT_TRUE(spinUntil([&] { return !applications->selectedApps().isEmpty(); }));
    QSignalSpy switched(applications.get(), &ApplicationsSettingsModel::filterModeEnabledChanged);
    applications->setProperty("filterModeEnabled", true);
    // The signal comes on a refusal too. A QML switch bound to the property then reads the
    // daemon's value again instead of staying where the user put it.
    ASSERT_TRUE(spinUntil([&] { return switched.count() == 1; }));
    EXPECT_EQ(log.count("Failed to set allowlist enabled for uid 100000. Error: a.b.Denied"), 1);
    EXPECT_FALSE(applications->property("filterModeEnabled").toBool());
    EXPECT_EQ(applications->selectedApps(), QStringList{"org.example.clock"});
    EXPECT_TRUE(calls(*kestjail, "SetAllowlist").empty());
}

TEST_F(ApplicationsServicesTest, TheSuperuserIsRefusedButItsSwitchIsStillRead)
{
    MessageLog log;
    startKestjail();
    auto applications = model(AllowedOnly, 0);
    applications->toggleSelectedApp("org.example.clock.desktop");
    applications->setProperty("filterModeEnabled", true);
    EXPECT_FALSE(applications->property("filterModeEnabled").toBool());
    EXPECT_GE(log.count("Incorrect uid 0"), 3);
    // Fetching the list, toggling and switching are turned away before they reach the bus, so the
    // read of the switch is the one call recorded.
    EXPECT_EQ(calls(*kestjail), std::vector<std::string>{"GetAllowlistEnabled[0]"});
}

TEST_F(ApplicationsServicesTest, WithoutAModeNothingIsSelectedOrAsked)
{
    startKestjail();
    // 2 is neither of the two modes, so the model has no list to fetch or to edit.
    auto applications = model(2);
    applications->toggleSelectedApp("org.example.clock.desktop");
    applications->selectAllApps();
    applications->applyPolicyRules({"org.example.clock"});
    applications->clearSelectedApps();
    applications->setProperty("filterModeEnabled", true);
    EXPECT_FALSE(applications->property("filterModeEnabled").toBool());
    EXPECT_TRUE(applications->selectedApps().isEmpty());
    applications->setFilterMode(AllowedOnly);
    // Messages from one connection arrive in the order they were sent, so a call made by the edits
    // above would have been recorded before this fetch. Finding the fetch alone shows that they
    // sent nothing.
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(calls(*kestjail), std::vector<std::string>{"GetAllowlist[100000]"});
}

// The system's applications folder, met in a mount namespace of the test's own, holds only
// org.example.notes, which declares the permissions Internet and Camera.
class SystemApplicationsTest : public ApplicationsServicesTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace over /usr/share";
        const std::string refused = mounts.overlay({"/usr/share"});
        if (!refused.empty())
            GTEST_SKIP() << "the machine refused a mount namespace with overlays: " << refused;
        // Runs only once the overlay is in place. A skip returns from this function at once, which
        // leaves the launcher null in a skipped test.
        ApplicationsServicesTest::SetUp();
        const fs::path system = "/usr/share/applications";
        fs::create_directories(system);
        // Relies on the overlay above: the removal then happens in its writable layer and the
        // machine's own applications stay as they were.
        for (const auto &entry : fs::directory_iterator(system))
            fs::remove_all(entry.path());
        std::ofstream(system / "org.example.notes.desktop") << desktopFile("notes", "Permissions=Internet;Camera\n");
    }

    TestSupport::OverlayMounts mounts;
};

// Autostart through the real runtime manager's system service, which admits root's calls. The
// launcher lists clock and notes, but only notes has a desktop file in the system's folder.
class AutostartTest : public SystemApplicationsTest {
protected:
    void SetUp() override
    {
        SystemApplicationsTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be looked for here before a process is started.
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string bus = SettingsSession::get().systemBusAddress();
        // The service is pointed at a temporary root through its environment; the link gives that
        // root a proc entry.
        fs::create_symlink("/proc", root / "proc");
        TestSupport::Process::Options options;
        options.env = {{"LAUNCHWRIGHT_ROOTFS", root.path().string()}, {"LAUNCHWRIGHT_DAEMON_TIMEOUT", "600000"}};
        service =
            std::make_unique<TestSupport::Process>(std::vector<std::string>{LAUNCHWRIGHT_SYSTEM_PROGRAM}, options);
        // The process takes its bus name some time after it is launched, and a call made before
        // that would find no owner.
        ASSERT_TRUE(TestSupport::waitForNameOwner(bus, "ru.zyl.Launchwright"));
    }

    // What the service itself answers, asked with gdbus.
    static std::string autostartCall(const std::string &method, const std::vector<std::string> &arguments)
    {
        std::vector<std::string> argv{"gdbus",
                                      "call",
                                      "--system",
                                      "--dest",
                                      "ru.zyl.Launchwright",
                                      "--object-path",
                                      "/ru/zyl/am",
                                      "--method",
                                      "ru.zyl.am.Autostart." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const TestSupport::ProcessResult result = TestSupport::Process::run(argv);
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value. On failure the caller still gets whatever was printed.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    static std::string enabled() { return autostartCall("GetEnabled", {"100000"}); }

    // Declared before service, so the directory outlives the process object whose root it is.
    TestSupport::TempDir root{"lw-system-root"};
    std::unique_ptr<TestSupport::Process> service;
};

TEST_F(AutostartTest, SwitchingGrantsOnlyWhatTheSystemsDesktopFileDeclares)
{
    // The user's own copy of the same name declares more, which must not be granted.
    fs::create_directories(SettingsSession::get().dataHome() / "applications");
    std::ofstream(SettingsSession::get().dataHome() / "applications" / "org.example.notes.desktop")
        << desktopFile("notes", "Permissions=Internet;Camera;Contacts;Location\n");
    startKestjail(R"({"applications": {"org.example.notes": {"Mode": "Compatibility"}}})");
    auto applications = model(AutostartedOnly);
    UserApplicationsFilterModel started;
    started.setFilter(AutostartedOnly);
    // Attached before the toggle, so the proxy's count can follow only if the source model
    // announces the changed role.
    started.setSourceModel(applications.get());

    applications->toggleSelectedApp("org.example.notes.desktop");
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps() == QStringList{"org.example.notes"}; }));
    // The order matters: the daemon is first asked about the application, then its prompt is set
    // to 0, then the permissions are granted. Those are the two from the system's file; Contacts
    // and Location from the user's copy are missing.
    const std::vector<std::string> grant{R"(GetAppInfo["org.example.notes"])",
                                         R"(SetShowPrompt[100000,"org.example.notes",0])",
                                         R"(SetGrantedPermissions[100000,"org.example.notes",["Internet","Camera"]])"};
    EXPECT_EQ(calls(*kestjail), grant);
    // gdbus prints GVariant text, where strings stand in single quotes. The opposite check after
    // switching off searches without the quotes.
    EXPECT_NE(enabled().find("'org.example.notes'"), std::string::npos) << enabled();
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(role(*applications, 1, ApplicationsSettingsModel::AutostartedRole));

    applications->toggleSelectedApp("org.example.notes.desktop");
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps().isEmpty(); }));
    // Switching off goes through the same three calls as switching on, so the complete record is
    // the grant twice over.
    std::vector<std::string> twice = grant;
    twice.insert(twice.end(), grant.begin(), grant.end());
    EXPECT_EQ(calls(*kestjail), twice);
    EXPECT_EQ(enabled().find("org.example.notes"), std::string::npos) << enabled();
    EXPECT_EQ(started.count(), 0);
}

TEST_F(AutostartTest, AnApplicationWithoutASystemDesktopFileIsRefusedBothWays)
{
    MessageLog log;
    startKestjail(R"({"applications": {"org.example.clock": {"Mode": "Compatibility"}}})");
    // Enabled directly at the service, because the model itself refuses to add clock. The model
    // therefore starts out with an entry it could not have made.
    autostartCall("SetEnabled", {"100000", "org.example.clock", "true"});
    auto applications = model(AutostartedOnly);
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps() == QStringList{"org.example.clock"}; }));

    applications->toggleSelectedApp("org.example.clock.desktop");
    applications->selectAllApps();
    // The refused toggle leaves clock enabled, and selectAllApps adds notes, which makes two. One
    // refusal in the log and one GetAppInfo for clock show that selectAllApps passed over the
    // entry already there.
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps().size() == 2; }));
    EXPECT_EQ(log.count("Not adding \"org.example.clock\" to autostart since permissions not granted"), 1);
    EXPECT_EQ(log.count("Failed to read application desktop file with Permissions"), 1);
    // notes runs in no sandbox: its autostart follows its mode at once.
    EXPECT_EQ(calls(*kestjail),
              (std::vector<std::string>{R"(GetAppInfo["org.example.clock"])", R"(GetAppInfo["org.example.notes"])"}));
    EXPECT_NE(enabled().find("'org.example.clock'"), std::string::npos) << enabled();

    // Nor can it be switched on.
    autostartCall("SetEnabled", {"100000", "org.example.clock", "false"});
    // Leaving the mode and choosing it again has the list fetched anew after the change made
    // directly at the service.
    applications->setFilterMode(-1);
    applications->setFilterMode(AutostartedOnly);
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps() == QStringList{"org.example.notes"}; }));
    applications->toggleSelectedApp("org.example.clock.desktop");
    // Checked without spinning: the refusal is logged before toggleSelectedApp returns.
    EXPECT_EQ(log.count("Not adding \"org.example.clock\" to autostart since permissions not granted"), 2);
    EXPECT_EQ(enabled().find("org.example.clock"), std::string::npos) << enabled();
}

TEST_F(AutostartTest, TheModeSwitchNeedsNoGrantAndClearingSwitchesItOff)
{
    startKestjail();
    auto applications = model(AutostartedOnly);
    QSignalSpy switched(applications.get(), &ApplicationsSettingsModel::filterModeEnabledChanged);
    applications->setProperty("filterModeEnabled", true);
    ASSERT_TRUE(spinUntil([&] { return switched.count() == 1; }));
    EXPECT_TRUE(applications->property("filterModeEnabled").toBool());
    EXPECT_NE(enabled().find("'enabledMode'"), std::string::npos) << enabled();
    applications->applyPolicyRules({"enabledMode", "org.example.notes"});
    // The mode switch is itself an entry of the autostart list, named "enabledMode", so
    // selectedApps counts it beside notes. It is no application, and the daemon is asked about
    // notes alone.
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps().size() == 2; }));
    EXPECT_EQ(calls(*kestjail), std::vector<std::string>{R"(GetAppInfo["org.example.notes"])"});

    applications->clearSelectedApps();
    ASSERT_TRUE(spinUntil([&] { return applications->selectedApps().isEmpty(); }));
    // Clearing removes the "enabledMode" entry too, which announces the switch a second time.
    EXPECT_EQ(switched.count(), 2);
    EXPECT_FALSE(applications->property("filterModeEnabled").toBool());
    // GVariant text for a tuple holding one empty array; "@as" gives the type, strings, that an
    // empty array cannot show by itself.
    EXPECT_EQ(enabled(), "(@as [],)\n");
}

TEST_F(SystemApplicationsTest, AnIdThatLeavesTheApplicationsFolderHasNoPermissionsGranted)
{
    MessageLog log;
    // Joined to the applications folder, the id "../org.example.notes" would lead to this file. It
    // exists and declares a permission, so the refusal below cannot come from a missing file.
    std::ofstream("/usr/share/org.example.notes.desktop") << desktopFile("notes", "Permissions=Contacts\n");
    startKestjail(R"({"applications": {"../org.example.notes": {"Mode": "Compatibility"}}})");
    auto applications = model(AutostartedOnly);
    applications->toggleSelectedApp("../org.example.notes.desktop");
    // Asking about the application is as far as it gets: neither the prompt nor the permissions
    // are set.
    EXPECT_EQ(calls(*kestjail), std::vector<std::string>{R"(GetAppInfo["../org.example.notes"])"});
    EXPECT_EQ(log.count("Not adding \"../org.example.notes\" to autostart since permissions not granted"), 1);
}

TEST_F(SystemApplicationsTest, TheTerminalIsListedForAdministratorsOnly)
{
    std::ofstream("/usr/share/applications/tapterm.desktop") << desktopFile("tapterm");
    std::ofstream("/usr/share/applications/org.example.clock.desktop") << desktopFile("clock");
    QQmlEngine engine;
    engine.addImportPath(SettingsTests::qmlModules());
    QQmlComponent component(&engine);
    component.setData(AdministratorsDocument, QUrl());
    std::unique_ptr<QObject> listed(component.create());
    ASSERT_TRUE(listed) << component.errorString().toStdString();
    // The folder now holds three desktop files: notes from the fixture, clock and tapterm. In this
    // process the user 100000 is not in the administrators' group, so the terminal is left out and
    // two remain.
    EXPECT_EQ(QQmlProperty::read(listed.get(), "count").toInt(), 2);

    const fs::path passwd = apps.write("nss/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                     "alice:x:100000:100000:alice:/home/alice:/bin/sh\n");
    // Membership comes from the last field of the kestrane-system line; the primary group in the
    // passwd entry is alice's own.
    const fs::path group = apps.write("nss/group", "root:x:0:\nalice:x:100000:\nkestrane-system:x:990:alice\n");
    // The name has to match the one given to define() above, which selects the code the child
    // runs. There all three files are counted.
    EXPECT_EQ(TestSupport::NssWrapperChild::run("applications of an administrator", passwd, group), "3");
}

// The notifications configuration stand-in on the private session bus; notes' id is
// org.example.notes, clock's org.example.clock.
class NotificationsTest : public ApplicationsServicesTest {
protected:
    void startConfig(const std::string &config = "{}")
    {
        notifications = std::make_unique<StandIn>("notificationsconfig-standin", SettingsSession::get().busAddress(),
                                                  "ru.zyl.NotificationsConfig1", config);
    }

    static QDBusMessage sendConfigChanged(const QString &appId, const QVariantMap &config)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall("ru.zyl.NotificationsConfig1", "/ru/zyl/NotificationsConfig1",
                                           "ru.zyl.Talvor.StandIn.NotificationsConfigControl", "sendConfigChanged");
        call << appId << config;
        return QDBusConnection::sessionBus().call(call);
    }

    static bool notificationsEnabled(const ApplicationsSettingsModel &model, int row)
    {
        return role(model, row, ApplicationsSettingsModel::NotificationsEnabledRole);
    }

    std::unique_ptr<StandIn> notifications;
};

TEST_F(NotificationsTest, TheListAndTheSwitchesReachTheirRows)
{
    MessageLog log;
    startConfig(R"({"enabled": {"org.example.clock": false, "org.example.other": true}})");
    auto applications = model(-1);
    QSignalSpy changed(applications.get(), &ApplicationsSettingsModel::allowedNotificationsChanged);
    applications->getAllowedNotificationsConfig();
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }));
    EXPECT_FALSE(notificationsEnabled(*applications, 0));
    // The answer does not mention notes, and an application it does not mention counts as enabled.
    EXPECT_TRUE(notificationsEnabled(*applications, 1));
    // An answer that changes nothing is not announced.
    applications->getAllowedNotificationsConfig();
    ASSERT_TRUE(spinUntil([&] { return notifications->records().size() == 2; }));

    // Made after both list requests, so that it counts the row updates of the switches below.
    QSignalSpy rows(applications.get(), &QAbstractItemModel::dataChanged);
    applications->setNotificationsEnabled("org.example.notes", false);
    applications->setNotificationsEnabled("org.example.gone", false);
    // This application is asked for after notes, so once its message appears the change for notes
    // has been dealt with as well.
    ASSERT_TRUE(spinUntil([&] { return log.count("Cant find application: org.example.gone") == 1; }));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(rows.at(0).at(2).value<QVector<int>>(),
              QVector<int>{ApplicationsSettingsModel::NotificationsEnabledRole});
    EXPECT_FALSE(notificationsEnabled(*applications, 1));
    // One for the first list and one for notes' switch; the repeated list and the unknown
    // application add nothing.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(NotificationsTest, ConfigChangesReachTheirRowOnly)
{
    MessageLog log;
    startConfig();
    auto applications = model(-1);
    applications->getAllowedNotificationsConfig();
    ASSERT_TRUE(spinUntil([&] { return notifications->records().size() == 1; }));
    QSignalSpy rows(applications.get(), &QAbstractItemModel::dataChanged);
    ASSERT_EQ(sendConfigChanged("org.example.clock", {{"enabled", false}}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] { return rows.count() == 1; }));
    // Both corners of the changed range are row 0, so views refresh clock's row and leave notes
    // alone.
    EXPECT_EQ(rows.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(rows.at(0).at(1).toModelIndex().row(), 0);
    EXPECT_FALSE(notificationsEnabled(*applications, 0));
    EXPECT_TRUE(notificationsEnabled(*applications, 1));

    sendConfigChanged("org.example.gone", {{"enabled", false}});
    // A change without the "enabled" key is reported as unknown. It is sent last, so its message
    // also shows that the one for the unlisted application has been handled.
    sendConfigChanged("org.example.notes", {{"sound", true}});
    ASSERT_TRUE(spinUntil([&] { return log.count("Unknown config changed:") == 1; }));
    EXPECT_EQ(log.count("Cant find application: org.example.gone"), 1);
    EXPECT_EQ(rows.count(), 1);
}

TEST_F(NotificationsTest, FailedCallsAreLoggedAndChangeNothing)
{
    MessageLog log;
    // In the getList script, "{}" leaves the first call its normal answer, which switches clock
    // off, and the second call fails.
    startConfig(R"({"enabled": {"org.example.clock": false},
                    "methods": {"getList": [{}, {"error": {"name": "a.b.Gone"}}],
                                "setEnabled": {"error": {"name": "a.b.Denied"}}}})");
    auto applications = model(-1);
    applications->getAllowedNotificationsConfig();
    ASSERT_TRUE(spinUntil([&] { return !notificationsEnabled(*applications, 0); }));
    applications->setNotificationsEnabled("org.example.notes", false);
    ASSERT_TRUE(spinUntil(
        [&] { return log.count("Failed to set notifications config for org.example.notes. Error: a.b.Denied") == 1; }));
    // A row takes its new state only after the service has accepted it, so the refusal leaves
    // notes enabled.
    EXPECT_TRUE(notificationsEnabled(*applications, 1));
    applications->getAllowedNotificationsConfig();
    ASSERT_TRUE(spinUntil([&] { return log.count("Failed to get notifications configs list. Error: a.b.Gone") == 1; }));
    EXPECT_TRUE(notificationsEnabled(*applications, 0));
}

} // namespace
