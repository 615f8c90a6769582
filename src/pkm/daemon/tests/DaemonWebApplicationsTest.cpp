#include "WebApplicationFiles.h"
#include "support/DaemonProcess.h"
#include "support/Regex.h"

#include <pwd.h>
#include <sys/stat.h>
#include <zyllog/EventRecords.h>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The browser, the web applications and the device's current user run as a user of the machine's
// own database, since the bus daemon admits no other.
constexpr uid_t WebUser = 65534;
constexpr uid_t WebStranger = 1;
const std::string WebNewsId = "ru.zyl.pagecraft.news";

/// A signed package of a small application of that id.
const fs::path &signedSmallPackage(const std::string &id)
{
    // Building and signing are done once per id in this process, and later calls return the stored
    // path. References into a std::map stay valid when more entries are added, so the returned one
    // can be kept.
    static std::map<std::string, fs::path> built;
    auto found = built.find(id);
    if (found == built.end())
        found = built.emplace(id, SignedRpm(builtPackage(smallSpec(id))).source().sign()).first;
    return found->second;
}

std::string userName(uid_t uid)
{
    // getpwuid returns null for an unknown user, and its result lives in storage that the next
    // call may overwrite, hence the copy into a string.
    const passwd *user = ::getpwuid(uid);
    return user ? user->pw_name : "";
}

// The assembled daemon serving web applications and bookmarks to gdbus callers of another user.
class DaemonWebApplications : public DaemonProcess {
protected:
    void SetUp() override
    {
        DaemonProcess::SetUp();
        // The callers run as other users and must be able to pass through the directory that holds
        // the bus socket. Without this their calls could not connect at all.
        ASSERT_EQ(::chmod(systemBus().socketPath().parent_path().c_str(), 0755), 0);
        // The pieces join to {"methods": {"currentUser": {"reply": 65534}}}, which makes WebUser
        // the device's current user.
        userManager =
            std::make_unique<StandIn>("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                                      R"({"methods": {"currentUser": {"reply": )" + std::to_string(WebUser) + "}}}");
        startDaemon();
        // The administrator lets web applications in without asking each time.
        sdbus::createProxy(sdbus::createSystemBusConnection(), BusName, "/ru/zyl/PKM/TrustedSources")
            ->setProperty("WebPwaSourceAllowed")
            .onInterface("ru.zyl.PKM.TrustedSources")
            .toValue(true);
    }

    void TearDown() override
    {
        client.reset();
        daemon.reset();
        userManager.reset();
        DaemonProcess::TearDown();
    }

    static GdbusCaller as(const std::string &applicationId) { return {applicationId, WebUser}; }

    // Takes the bare method name, such as "Install", and reduces the outcome to the D-Bus error
    // name, which is empty on success.
    std::string pwa(const std::string &method, const std::vector<std::string> &arguments, const GdbusCaller &caller)
    {
        const auto result = gdbusCall("ru.zyl.PKM.PWA." + method, arguments, caller);
        return errorNameOf(result);
    }

    std::vector<Zyllog::EventRecord> events() const { return Zyllog::readEventFile(eventDirectory / "events"); }

    WebApplicationFiles files;
    std::unique_ptr<StandIn> userManager;
};

} // namespace

TEST_F(DaemonWebApplications, WebApplicationsInstallUpgradeAndLeaveSecurityEventsAsRefusedPackagesDo)
{
    const fs::path unsigned_ = builtPackage(smallSpec("ru.example.unsigned"));
    // Root's installs run first: the browser, an ordinary package whose id shares the browser's
    // prefix, and an unsigned package that must be refused.
    capturedOutput([&] {
        install(signedSmallPackage(BrowserId));
        install(signedSmallPackage("ru.zyl.pagecraft.native"));
        EXPECT_THROW(install(unsigned_), sdbus::Error);
    });
    // The current user without an application id may not install packages directly. The signed
    // package is refused for the caller, not for its content.
    const auto byUser = gdbusCall("ru.zyl.PKM.Install", {variantText(signedViewer("1.0").string()), "@a{sv} {}"},
                                  {std::nullopt, WebUser});
    EXPECT_EQ(errorNameOf(byUser), "ru.zyl.PKM.Error.UnauthorizedAccess");

    // The order counts. An application other than the browser is refused, then the browser
    // installs the web application, and the same request again fails because it is already
    // installed.
    const std::vector<std::pair<std::string, std::string>> installs{
        {"ru.example.viewer", "ru.zyl.PKM.Error.UnauthorizedAccess"},
        {BrowserId, ""},
        {BrowserId, "ru.zyl.PKM.Error.InvalidArguments"},
    };
    for (const auto &[caller, errorName] : installs)
        EXPECT_EQ(pwa("Install", files.application().installArguments(), as(caller)), errorName) << log();
    EXPECT_EQ(pwa("Install", files.application("bad/name").installArguments(), as(BrowserId)),
              "ru.zyl.PKM.Error.BadPackageID");

    const auto installed = package(WebNewsId);
    ASSERT_TRUE(installed) << log();
    EXPECT_EQ(installed->at("general.version"), "1.0.0-1");
    // The certificate id ends in a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(TestSupport::regexMatch(installed->at("certificate.id"),
                                        "pkm\\.web\\.pwa\\.key\\.id@[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-"
                                        "f]{3}-[0-9a-f]{12}"))
        << installed->at("certificate.id");
    // "native" is installed as ru.zyl.pagecraft.native, yet the answer is false: a package that
    // merely has the browser's prefix does not count as a web application.
    for (const auto &[appname, answer] : {std::pair("news", "(true,)\n"), std::pair("native", "(false,)\n")})
        EXPECT_EQ(gdbusCall("ru.zyl.PKM.PWA.CheckInstalled", {variantText(std::string(appname))}).out, answer);

    // The upgrade is requested under the web application's own id, not the browser's.
    EXPECT_EQ(pwa("Upgrade", files.application().upgradeArguments(), as(WebNewsId)), "") << log();
    // Waits because the upgrade may be reported after the call has returned. The release rises
    // from 1 to 2 while the version stays 1.0.0.
    ASSERT_TRUE(waitFor([&] { return upgraded() == std::vector<std::string>{"1.0.0-2"}; })) << log();
    EXPECT_EQ(package(WebNewsId)->at("certificate.id"), installed->at("certificate.id"));
    capturedOutput([&] { remove(WebNewsId); });

    const auto failure = [](const std::string &id, const std::string &reason, const std::string &message) {
        return Zyllog::EventRecord{8, 43, "Package: " + id + "\nCode: " + reason + "\nMessage: " + message};
    };
    // In order of the calls above. A missing signature and a bad id each leave a specific event,
    // 42 or 41, ahead of the general failure 43, while other failures leave just the 43. The web
    // install refused to ru.example.viewer leaves no entry.
    const std::vector<Zyllog::EventRecord> expected{
        {1, 12, "Package: ru.zyl.pagecraft\nVersion: 2.1-1"},
        {1, 12, "Package: ru.zyl.pagecraft.native\nVersion: 2.1-1"},
        {8, 42, unsigned_.string()},
        failure(unsigned_.string(), "MissingDeveloperSignature", "The package does not have a developer's signature"),
        failure(signedViewer("1.0").string(), "UnauthorizedAccess",
                "The process is not authorized to perform the action"),
        {1, 12, "Package: ru.zyl.pagecraft.news\nVersion: 1.0.0-1"},
        failure(WebNewsId, "InvalidArguments", "The passed arguments are not valid"),
        {8, 41, "ru.zyl.pagecraft.bad/name"},
        failure("ru.zyl.pagecraft.bad/name", "BadPackageID", "The package has an invalid ID"),
        {1, 13, "Package: ru.zyl.pagecraft.news\nVersion: 1.0.0-1 -> 1.0.0-2"},
        {1, 14, "Package: ru.zyl.pagecraft.news\nVersion: 1.0.0-2"},
    };
    EXPECT_EQ(events(), expected) << log();
}

TEST_F(DaemonWebApplications, TheCurrentUserKeepsBookmarksInTheHomeThatStrangersCannotTouch)
{
    const std::string url = "https://news.example/";
    // Gives the printed reply on success and the error name otherwise, so one comparison covers
    // both outcomes.
    const auto checkExists = [&](uid_t caller) {
        const auto result = gdbusCall("ru.zyl.PKM.Bookmarks.CheckExists", {variantText(url)}, {std::nullopt, caller});
        return result.exitCode == 0 ? result.out : errorNameOf(result);
    };
    const auto create = [&](uid_t caller) {
        return errorNameOf(gdbusCall("ru.zyl.PKM.Bookmarks.Create",
                                     {variantText(url), variantText(std::string("News")), variantText(std::string())},
                                     {std::nullopt, caller}));
    };

    // The stranger is refused both creating and asking, so it cannot even learn whether the
    // bookmark exists.
    EXPECT_EQ(checkExists(WebUser), "(false,)\n");
    EXPECT_EQ(create(WebStranger), "ru.zyl.PKM.Bookmarks.Error.UnauthorizedAccess");
    EXPECT_EQ(checkExists(WebStranger), "ru.zyl.PKM.Bookmarks.Error.UnauthorizedAccess");
    EXPECT_EQ(create(WebUser), "") << log();

    // The URL is percent-encoded into the file name, ":" as %3A and "/" as %2F, so that its
    // slashes do not turn into directories.
    const fs::path link = root("/home") / userName(WebUser) / ".local/share/applications" /
                          "pkm-bookmark-https%3A%2F%2Fnews.example%2F.desktop";
    struct stat status {};
    ASSERT_EQ(::stat(link.c_str(), &status), 0) << log();
    // The file must belong to the user whose home it lies in, not to root.
    EXPECT_EQ(status.st_uid, WebUser);
    EXPECT_EQ(checkExists(WebUser), "(true,)\n");
    // A second bookmark for the same URL is refused instead of replacing the first.
    EXPECT_EQ(create(WebUser), "ru.zyl.PKM.Bookmarks.Error.FileConflict");
}
