/*
 * Checks who may install, upgrade and look up web applications over D-Bus, and which errors and
 * failure signals a refused request brings. Requests are sent by separate gdbus processes, whose
 * application id and user can be chosen per call, to an object that works on the fixture's
 * controller. Arguments come from WebApplicationFiles, and a test changes single fields to provoke
 * one failure. The object's two failure signals are written to one journal, which also tells
 * refusals made before a task apart from those made inside one. As with packages, an upgrade is
 * staged first and completed by running the next queued task.
 */
#include "PwaDBusInterface.h"

#include "WebApplicationFiles.h"
#include "controller/tests/ControllerFixture.h"
#include "support/Regex.h"
#include "validator/tests/ValidationRoot.h"

#include <sys/stat.h>

using namespace Core::PKM;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

constexpr const char *PwaBusName = "ru.zyl.PKM";
constexpr const char *PwaObjectPath = "/ru/zyl/PKM";
// The usual number of the unprivileged user on Linux, for calls that must not enjoy root's access
// to files.
constexpr uid_t PwaNobody = 65534;
const std::string NewsId = "ru.zyl.pagecraft.news";

// The web-application object over a real controller, called through gdbus by processes that the
// runtime manager's client library names by their "TALVOR_APP_ID".
class PwaDBusInterface : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        root.write("etc/os-release", "NAME=Talvor\nVERSION_ID=5.1.0.1\n");
        server = sdbus::createSystemBusConnection(PwaBusName);
        webApplications = std::make_unique<Daemon::PKM::PWA::DBusInterface>(
            *server, PwaObjectPath, *packageTasks, *controller,
            Notifier(sessionBuses.connector()));
        // Both failure signals go to the same journal, told apart by their first word, so a test
        // can compare the whole list and notice a surplus or misplaced report.
        webApplications->installFailed.connect([this](const std::string &id, const Common::Error &error) {
            failures.add("installFailed " + id + ": " + error.what());
        });
        webApplications->prepareUpgradeFailed.connect(
            [this](const std::string &id, const std::string &version, const Common::Error &error) {
                failures.add("prepareUpgradeFailed " + id + " " + version + ": " + error.what());
            });
        // Started after the handlers are connected, so the first request already finds them in
        // place.
        server->enterEventLoopAsync();
    }

    // As in the daemon: the worker goes first, so that no task answers on a closed connection.
    void TearDown() override
    {
        packageTasks.reset();
        // The loop stops before the object is destroyed, and the connection it was built on goes
        // after it.
        server->leaveEventLoop();
        webApplications.reset();
        server.reset();
        ControllerFixture::TearDown();
    }

    /// The error name of the call; empty when it succeeded.
    std::string install(const WebApplication &application, const GdbusCaller &caller = {BrowserId, std::nullopt})
    {
        // Set inside the lambda, because capturedOutput() runs the call and its own result is not
        // the name.
        std::string name;
        capturedOutput(
            [&] { name = errorNameOf(gdbusCall("ru.zyl.PKM.PWA.Install", application.installArguments(), caller)); });
        return name;
    }

    std::string upgrade(const WebApplication &application, const std::string &applicationId)
    {
        std::string name;
        capturedOutput([&] {
            // The caller's application id says which application is to be upgraded; no user is
            // given, so the process keeps the test's own.
            name =
                errorNameOf(gdbusCall("ru.zyl.PKM.PWA.Upgrade", application.upgradeArguments(), {applicationId, {}}));
        });
        return name;
    }

    bool checkInstalled(const std::string &appname)
    {
        const auto result = gdbusCall("ru.zyl.PKM.PWA.CheckInstalled", {variantText(appname)});
        // An error answer makes gdbus exit with a nonzero code. The check keeps such a failure
        // from passing for a plain "not installed".
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // gdbus prints the reply as a tuple, so a lone true reads "(true,)" followed by a line
        // break.
        return result.out == "(true,)\n";
    }

    /// Lets other users reach the private system bus.
    void openSystemBus() { ASSERT_EQ(::chmod(systemBus().socketPath().parent_path().c_str(), 0755), 0); }

    WebApplicationFiles files;
    std::unique_ptr<Daemon::AsyncTaskProcessor> packageTasks = std::make_unique<Daemon::AsyncTaskProcessor>();
    std::unique_ptr<sdbus::IConnection> server;
    std::unique_ptr<Daemon::PKM::PWA::DBusInterface> webApplications;
    Journal failures;
};

} // namespace

TEST_F(PwaDBusInterface, TheBrowserInstallsAWebApplicationThatThenUpgradesItself)
{
    // The browser has to be an installed package; without it an install ends in PackageNotExist,
    // as the test of bad arguments shows.
    installed("1.0", BrowserId);
    // An ordinary package whose id looks like a web application's, which tells a check by name
    // from a check of the record.
    installed("1.0", "ru.zyl.pagecraft.native");

    ASSERT_EQ(install(files.application()), "");
    ASSERT_EQ(install(files.application("weather")), "");

    const PackageRecord news = controller->getPackage(NewsId);
    EXPECT_EQ(news.at("general.version"), "1.0.0-1");
    EXPECT_EQ(news.at("certificate.subgroup"), "regular");
    EXPECT_EQ(news.at("metadata.webpwa"), "true");
    // The id ends in a random UUID of version 4: the third group starts with 4 and the fourth with
    // 8, 9, a or b. Matching the pattern is all that can be done with a value that differs per
    // run.
    EXPECT_TRUE(TestSupport::regexMatch(
        news.at("certificate.id"), "pkm\\.web\\.pwa\\.key\\.id@[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}"))
        << news.at("certificate.id");
    // The two applications do not share a certificate id.
    EXPECT_NE(controller->getPackage("ru.zyl.pagecraft.weather").at("certificate.id"), news.at("certificate.id"));
    EXPECT_TRUE(fs::exists(root("/usr/share/applications/" + NewsId + ".desktop")));
    // Odd names such as "../news" and the empty one have to be answered with false, not with an
    // error, since checkInstalled() demands a successful call. "native" is installed but is no web
    // application.
    const std::vector<std::pair<std::string, bool>> installedAnswers{
        {"news", true}, {"native", false}, {"missing", false}, {"../news", false}, {"", false}};
    for (const auto &[appname, answer] : installedAnswers)
        EXPECT_EQ(checkInstalled(appname), answer) << appname;

    auto renamed = files.application();
    // Only the displayed name changes, yet the release part of the version moves from 1.0.0-1 to
    // 1.0.0-2.
    renamed.name = "Daily news";
    ASSERT_EQ(upgrade(renamed, NewsId), "");
    EXPECT_EQ(controller->getPackage(NewsId).at("general.version"), "1.0.0-2") << "staged";
    // Completes the staged upgrade; the desktop file is examined after this step.
    capturedOutput([&] { ASSERT_TRUE(tasks.runNext()); });

    const PackageRecord upgraded = controller->getPackage(NewsId);
    EXPECT_EQ(upgraded.at("general.version"), "1.0.0-2");
    // The upgrade keeps the certificate id made at installation and does not create a new one.
    EXPECT_EQ(upgraded.at("certificate.id"), news.at("certificate.id"));
    EXPECT_EQ(upgraded.at("metadata.webpwa"), "true");
    EXPECT_NE(read(root("/usr/share/applications/" + NewsId + ".desktop")).find("Name=Daily news\n"),
              std::string::npos);
    EXPECT_TRUE(failures.entries().empty());
}

TEST_F(PwaDBusInterface, OnlyTheBrowserInstallsAndOnlyAnInstalledWebApplicationUpgradesItself)
{
    installed("1.0", BrowserId);
    installed("1.0", "ru.zyl.pagecraft.native");
    const auto application = files.application("native");

    // An ordinary application, a web application and a process without any application id are all
    // refused, since installing is the browser's right.
    for (const std::optional<std::string> &caller :
         {std::optional<std::string>("ru.example.viewer"), std::optional<std::string>("ru.zyl.pagecraft.news"),
          std::optional<std::string>()}) {
        SCOPED_TRACE(caller.value_or("no application"));
        EXPECT_EQ(install(files.application("other"), {caller, {}}), "ru.zyl.PKM.Error.UnauthorizedAccess");
    }
    // "ru.zyl.pagecraftx" begins like a web application's id but lacks the dot after the common
    // part. The browser may install, yet it is refused here as well.
    for (const std::string &caller : {std::string("ru.example.viewer"), std::string("ru.zyl.pagecraftx"), BrowserId})
        EXPECT_EQ(upgrade(application, caller), "ru.zyl.PKM.Error.UnauthorizedAccess") << caller;
    EXPECT_TRUE(failures.entries().empty()) << "refused on the bus thread, before any task";

    // This id has the right form, so the request passes the first check and fails inside the task.
    // That is why the same error name now comes with a journal entry, in which "(unknown)" takes
    // the version's place.
    EXPECT_EQ(upgrade(application, "ru.zyl.pagecraft.native"), "ru.zyl.PKM.Error.UnauthorizedAccess");
    EXPECT_EQ(failures.entries(),
              std::vector<std::string>{"prepareUpgradeFailed ru.zyl.pagecraft.native (unknown): The caller requesting "
                                       "the update is not an installed PWA application"});
    EXPECT_FALSE(controller->isPackageInstalled("ru.zyl.pagecraft.other"));
    EXPECT_EQ(controller->getPackage("ru.zyl.pagecraft.native").at("general.version"), "1.0");
}

TEST_F(PwaDBusInterface, BadArgumentsFailBeforeTheControllerAndAreReported)
{
    // The browser is not installed yet, so even faultless arguments fail. This failure is also
    // counted among the notifications at the end.
    EXPECT_EQ(install(files.application()), "ru.zyl.PKM.Error.PackageNotExist");
    installed("1.0", BrowserId);
    installed("1.0", "ru.zyl.pagecraft.native");
    // Drops the entry of the failed install above.
    failures.clear();
    // The file exists and is named like an image, so the content alone can give it away.
    const fs::path textFile = files.dir().write("icons/readme.png", "not an image");
    const std::string missing = (files.dir() / "icons/missing.png").string();

    struct Case {
        std::string title;
        std::function<void(WebApplication &)> change;
        std::string errorName;
        std::string text;
    };
    // Every case spoils one field of an otherwise good application, so the expected message can be
    // blamed on that field. The last one breaks no format: its name leads to the id of a package
    // that is already installed.
    const std::vector<Case> cases{
        {"empty scope URL", [](auto &a) { a.scopeUrl = ""; }, "InvalidArguments",
         "An empty scope URL is not allowed for PWA installation"},
        {"empty application name", [](auto &a) { a.appname = ""; }, "InvalidArguments",
         "An empty application name is not allowed for PWA installation"},
        {"empty name", [](auto &a) { a.name = ""; }, "InvalidArguments",
         "An empty name is not allowed for PWA installation"},
        {"empty splash screen colour", [](auto &a) { a.splashScreenColor = ""; }, "InvalidArguments",
         "An empty splash screen color is not allowed for PWA installation"},
        {"empty orientation", [](auto &a) { a.orientation = ""; }, "InvalidArguments",
         "An empty orientation is not allowed for PWA installation"},
        {"empty icon mode", [](auto &a) { a.iconMode = ""; }, "InvalidArguments",
         "An empty icon mode is not allowed for PWA installation"},
        {"missing data directory", [&](auto &a) { a.dataDirectoryPath = files.dir() / "gone"; }, "FileNotFound",
         "A non-existent data directory path is not allowed for PWA installation"},
        {"missing icon", [&](auto &a) { a.iconPaths.push_back(missing); }, "FileNotFound",
         "The path to a non-existent icon was specified: " + missing},
        {"icon that is no PNG image", [&](auto &a) { a.iconPaths.push_back(textFile.string()); }, "InvalidArguments",
         "The path to an invalid icon was specified: " + textFile.string()},
        {"installed application name", [](auto &a) { a.appname = "native"; }, "InvalidArguments",
         "The PWA package already installed or conflicts with an already installed package: "
         "ru.zyl.pagecraft.native"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh copy per case keeps one case's change out of the next.
        auto application = files.application();
        c.change(application);
        failures.clear();

        EXPECT_EQ(install(application), "ru.zyl.PKM.Error." + c.errorName);

        // The id is built from the changed name, so the case with an empty one expects
        // "installFailed ru.zyl.pagecraft.: " before the message.
        EXPECT_EQ(failures.entries(),
                  std::vector<std::string>{"installFailed ru.zyl.pagecraft." + application.appname + ": " + c.text});
    }
    // Ten cases and the first install without the browser make eleven notifications. Other calls
    // to the service are not counted.
    const auto shown = calls(*notifications);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string &call) { return call.starts_with("NotifyInstallFailure "); }),
              static_cast<std::ptrdiff_t>(cases.size() + 1))
        << "every failure is shown to the user";
    EXPECT_FALSE(controller->isPackageInstalled(NewsId));
    EXPECT_EQ(controller->getPackage("ru.zyl.pagecraft.native").at("general.version"), "1.0");
}

TEST_F(PwaDBusInterface, FilesAreLookedAtWithTheCallersRights)
{
    installed("1.0", BrowserId);
    // The other user must be able to reach the bus socket; otherwise the call would fail on
    // connecting and say nothing about file checks.
    openSystemBus();
    TempDir closed("root-only");
    // With mode 0700 other users cannot enter the directory, so even the existence of what is
    // inside stays hidden from them.
    fs::permissions(closed.path(), fs::perms(0700));
    // A proper image, so a refusal is due to access and not to the content.
    const fs::path secretIcon = closed.write("86.png", pngImage(86, 86));
    const fs::path secretData = closed / "app";
    fs::create_directories(secretData);
    // The opposite situation: the directory is open and the file can be seen, but its mode lets
    // the owner alone read it.
    const fs::path unreadableIcon = files.dir().write("icons/private.png", pngImage(86, 86), fs::perms(0600));
    const GdbusCaller nobody{BrowserId, PwaNobody};

    // An existing and a missing icon in the closed directory get the same FileNotFound, so the
    // answer does not reveal which is there. The visible but unreadable icon is reported as
    // invalid instead.
    const struct {
        std::string title;
        std::function<void(WebApplication &)> change;
        std::string errorName;
    } cases[] = {
        {"an icon in a closed directory", [&](auto &a) { a.iconPaths = {secretIcon.string()}; }, "FileNotFound"},
        {"a missing icon in a closed directory", [&](auto &a) { a.iconPaths = {(closed / "none.png").string()}; },
         "FileNotFound"},
        {"a data directory in a closed directory", [&](auto &a) { a.dataDirectoryPath = secretData; }, "FileNotFound"},
        {"an icon only its owner reads", [&](auto &a) { a.iconPaths = {unreadableIcon.string()}; }, "InvalidArguments"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        auto application = files.application();
        c.change(application);
        EXPECT_EQ(install(application, nobody), "ru.zyl.PKM.Error." + c.errorName);
    }
    EXPECT_FALSE(controller->isPackageInstalled(NewsId));
    // The same user succeeds with readable files, which rules out that the refusals above were due
    // to the user as such.
    EXPECT_EQ(install(files.application(), nobody), "") << "what the caller may read is installed";
}
