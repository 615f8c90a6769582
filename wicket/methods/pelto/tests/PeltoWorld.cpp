/*
 * Builds the surroundings that the method's tests run in and gives them ways to look at the
 * outcome. A static initialiser restarts the binary under nss_wrapper; the first
 * preparePeltoWorld() then sets up overlays, users, the client program, the daemon's world and log
 * capture, in that order, for the rest of the process. PeltoFixture::SetUp() resets files, stores
 * and logs for each test. A test calls installClient() before startMethod(), because the method
 * reads the desktop file when it is created.
 */
#include "tests/PeltoWorld.h"

#include "support/OverlayMounts.h"
#include "support/qt/SpinUntil.h"
#include "support/runtime/RuntimeRoot.h"
#include "tests/WicketWorld.h"

#include <libwicketd/wicketplugininterface.h>

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace PeltoTest {

// A const at namespace scope is normally private to its file; the extern declarations in the
// included header are what make these three visible to the other tests.
const fs::path SocketPath = "/run/aux-auth/ru.vt_orbeline/pelto_client/pelto.socket";
const fs::path SharedDirectory = "/srv/shared/ru.vt_orbeline/pelto_client";
const fs::path ClientProgram = "/usr/libexec/pelto-test/pelto-client-standin";

namespace {

// The name-service view lives below the namespace's /etc, so that each test process has its own
// copy to change and the client's user can read it.
const fs::path NameServiceFolder = "/etc/pelto-test";

// The method looks users and groups up in this process and in the child it forks, so the whole
// test binary runs under nss_wrapper: before anything else, it starts itself again with it.
const bool nameServiceReady = [] {
    // LD_PRELOAD takes effect only when a program is loaded, hence the restart. The second run
    // finds the library named here and returns, which keeps the binary from restarting itself for
    // ever.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libnss_wrapper"))
        return true;
    // A static initialiser gets no argc and argv, so the arguments come from /proc, where each one
    // ends in a zero byte: "test\0--gtest_filter=A\0" gives two strings.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    // execv() needs a null pointer at the end of the array. The other pointers lead into args,
    // which must not change before the call.
    argv.push_back(nullptr);
    ::setenv("LD_PRELOAD", "libnss_wrapper.so", 1);
    ::setenv("NSS_WRAPPER_PASSWD", (NameServiceFolder / "passwd").c_str(), 1);
    ::setenv("NSS_WRAPPER_GROUP", (NameServiceFolder / "group").c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    // Reached only if execv() failed; World then reports nss_wrapper as what is missing.
    return false;
}();

struct Log {
    QMutex mutex;
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

// Created at first use, so the mutex exists whenever a message arrives, whatever the order of
// static initialisation.
Log &log()
{
    static Log instance;
    return instance;
}

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The inner block releases the mutex before the message is passed on, so the previous handler
    // runs without it. Messages of other categories are passed on but not kept.
    if (context.category && std::strcmp(context.category, "wicketd.method.pelto") == 0) {
        QMutexLocker lock(&log().mutex);
        log().lines << message;
    }
    if (log().previous)
        log().previous(type, context, message);
}

// The constructor stops at the first step that fails and leaves the reason in refusal; an empty
// refusal means that all steps were done.
struct World {
    World()
    {
        if (::getuid() != 0) {
            refusal = "root, for a mount namespace";
            return;
        }
        // Before the client library's world, which starts the private system bus: Qt's D-Bus thread
        // must see the same mounts as the test's thread.
        refusal = mounts.overlay({"/usr", "/etc", "/var/lib", "/srv", "/home"});
        if (!refusal.empty())
            return;
        // Comes after the overlays, so that the files land in them and not in the machine's own
        // /etc, and before the lookup below that needs them.
        writeNameService(false);
        // The variable alone does not prove that the library was loaded, since the dynamic loader
        // only warns about a preload it cannot find. Looking up alice proves it.
        if (!nameServiceReady || LibWicketd::userName(Alice) != QLatin1String("alice")) {
            refusal = "nss_wrapper (libnss-wrapper) for the test users";
            return;
        }
        fs::create_directories(ClientProgram.parent_path());
        fs::copy_file(PELTO_CLIENT_STANDIN, ClientProgram, fs::copy_options::overwrite_existing);
        fs::permissions(ClientProgram, fs::perms(0755));
        refusal = WicketTest::prepareWorld();
        if (!refusal.empty())
            return;
        // logged() searches lines of every level, so debug output must be on. The handler that
        // gets replaced is kept, because capture() forwards to it.
        QLoggingCategory::setFilterRules(QStringLiteral("wicketd.method.pelto.debug=true"));
        log().previous = qInstallMessageHandler(capture);
    }

    TestSupport::OverlayMounts mounts;
    std::string refusal;
};

fs::path firejailRecord(const TestSupport::TempDir &shared)
{
    return shared / "firejail.jsonl";
}

} // namespace

void writeNameService(bool withoutInet)
{
    fs::create_directories(NameServiceFolder);
    fs::copy_file(PELTO_TEST_NSS "/passwd", NameServiceFolder / "passwd", fs::copy_options::overwrite_existing);
    std::ifstream in(PELTO_TEST_NSS "/group");
    std::string groups;
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the match, so a group whose name merely begins with "inet" stays.
        if (!(withoutInet && line.starts_with("inet:")))
            groups += line + "\n";
    }
    std::ofstream(NameServiceFolder / "group", std::ios::trunc) << groups;
    // nss_wrapper reads a file again when its modification second changes.
    static auto stamp = fs::file_time_type::clock::now();
    // The stamp is static and moves on with each call, so two rewrites within one second still
    // differ: first calls at 10.0 and 10.1 seconds give the files 12.0 and 14.0.
    stamp += std::chrono::seconds(2);
    fs::last_write_time(NameServiceFolder / "group", stamp);
    fs::last_write_time(NameServiceFolder / "passwd", stamp);
}

std::string preparePeltoWorld()
{
    // The world is built at the first call only; later calls return the same answer, a refusal
    // included.
    static World world;
    return world.refusal;
}

QStringList logLines()
{
    QMutexLocker lock(&log().mutex);
    // The list is copied under the lock, so logged() can walk through it while other threads go on
    // logging.
    return log().lines;
}

void clearLog()
{
    QMutexLocker lock(&log().mutex);
    log().lines.clear();
}

bool logged(const QString &text)
{
    for (const QString &line : logLines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QVariantList argumentsOf(const QString &service, int index)
{
    // The index counts only calls of this service, since seen is raised only when the name
    // matches: with calls a, b, a, index 1 of a is the third call. Without such a call the list is
    // empty.
    int seen = 0;
    for (const auto &call : LibWicketd::CallRecorder::calls()) {
        if (call.name == service && seen++ == index)
            return call.args;
    }
    return {};
}

int countOf(const QString &service)
{
    return int(LibWicketd::CallRecorder::names().count(service));
}

void PeltoFixture::SetUp()
{
    // The macro returns from SetUp() and the test body is not run, so a machine that cannot
    // provide the world skips the test instead of failing it.
    if (const auto refused = preparePeltoWorld(); !refused.empty())
        GTEST_SKIP() << "needs " << refused;
    // Brings back the group "inet", which an earlier test may have left out.
    writeNameService(false);
    // The paths are the same for each test of the process, so whatever an earlier one left there
    // has to go first.
    for (const char *folder :
         {"/srv/shared", "/run/aux-auth", "/var/lib/wicketd", "/usr/share/ru.vt_orbeline.pelto_client", "/etc/kestjail",
          "/var/lib/kestjail", "/home/alice", "/home/bob"})
        fs::remove_all(folder);
    fs::remove("/usr/share/applications/ru.vt_orbeline.pelto_client.desktop");
    fs::create_directories("/home/alice");
    ASSERT_EQ(::chown("/home/alice", Alice, Alice), 0);
    fs::permissions(shared.path(), fs::perms::all);
    TestSupport::RuntimeRoot::installFirejailAt("/usr/bin/firejail", firejailRecord(shared));
    // Creates an empty record, so that it can be read before the first run; mode 0666 lets a
    // process of another user add to it.
    std::ofstream(firejailRecord(shared)).flush();
    fs::permissions(firejailRecord(shared), fs::perms(0666));
    LibWicketd::BaseHandler::clearStore();
    LibWicketd::CallRecorder::clear();
    LibLuks::setDeviceActive(true);
    clearLog();
}

void PeltoFixture::TearDown()
{
    // Members are destroyed in reverse order, so the shared folder, declared after the method,
    // would go first. Resetting here ends the method while the folder still exists.
    method.reset();
}

void PeltoFixture::installClient(const Client &client)
{
    std::ofstream(shared / "client.jsonl").flush();
    fs::permissions(shared / "client.jsonl", fs::perms(0666));
    // The configuration must be the text of a JSON object; the record path replaces one that it
    // already names.
    boost::json::object settings = boost::json::parse(client.config).as_object();
    settings["record"] = (shared / "client.jsonl").string();
    const fs::path config = shared.write("client.json", boost::json::serialize(settings), fs::perms(0644));
    // A given command replaces the whole line, so the configuration written above is not passed to
    // it.
    const std::string exec = !client.exec.empty() ? client.exec
                                                  : ClientProgram.string() + " --config " + config.string() +
                                                        " --listen " + SocketPath.string();
    std::string desktop = "[Desktop Entry]\nType=Application\nName=Pelto\nExec=" + exec + "\n\n[X-Kestjail]\n";
    // An empty field leaves out its whole line, which lets a test try a desktop file that lacks
    // the key.
    if (!client.organization.empty())
        desktop += "OrganizationName=" + client.organization + "\n";
    if (!client.application.empty())
        desktop += "ApplicationName=" + client.application + "\n";
    if (!client.permissions.empty())
        desktop += "Permissions=" + client.permissions + "\n";
    fs::create_directories("/usr/share/applications");
    std::ofstream("/usr/share/applications/ru.vt_orbeline.pelto_client.desktop") << desktop;
}

void PeltoFixture::startMethod()
{
    method = std::make_unique<MethodPelto>();
}

std::vector<std::vector<std::string>> PeltoFixture::firejailRuns() const
{
    return TestSupport::RuntimeRoot::firejailRuns(firejailRecord(shared));
}

std::vector<boost::json::object> PeltoFixture::clientCalls() const
{
    std::vector<boost::json::object> calls;
    std::ifstream in(shared / "client.jsonl");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            calls.push_back(boost::json::parse(line).as_object());
    }
    return calls;
}

QVariantList PeltoFixture::waitForService(const QString &service, int count, int timeoutMs)
{
    // Calls made since the recorder was last cleared count too. On a timeout this only records a
    // failure: the caller goes on and gets an empty list.
    EXPECT_TRUE(spinUntil([&] { return countOf(service) >= count; }, timeoutMs))
        << service.toStdString()
        << " not called; calls: " << LibWicketd::CallRecorder::names().join(QLatin1Char(' ')).toStdString();
    // count starts at 1 and the index at 0: waiting for the second call returns index 1.
    return argumentsOf(service, count - 1);
}

} // namespace PeltoTest
