/*
 * Builds the world each test runs in and gives tests the means to act in it. Set-up moves the
 * process into namespaces of its own, then starts a private bus, a login manager mock on it and
 * the bridge, in that order because each needs the one before. Tests then compose commands that
 * run a waiting program as a chosen user with the driver hook in it, and change sessions through
 * the mock. The bridge's log file is the shared evidence: tests poll it, and tear-down prints part
 * of it after a failure.
 */
#include "InstalledBridge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <net/if.h>
#include <sched.h>
#include <support/BusNames.h>
#include <support/Regex.h>
#include <support/qt/SpinUntil.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::Process;

// Returns an empty string on success, otherwise the step that failed with its system error, which
// SetUp turns into the reason for a skip.
std::string InstalledBridge::privateNetwork()
{
    // Processes started later inherit this namespace, so the fixed port can't collide with one in
    // use on the machine. A new namespace has its loopback device down, hence the steps below.
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("network namespace (unshare CLONE_NEWNET): ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first because the second ioctl writes the whole set: IFF_UP is added to
    // what is there.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    return up ? std::string() : std::string("the loopback device of a network namespace: ") + std::strerror(error);
}

void InstalledBridge::SetUp()
{
    // GTEST_SKIP returns from SetUp, so the process pointers can still be null when TearDown runs;
    // it touches only the log file.
    if (geteuid() != 0)
        GTEST_SKIP() << "the bridge's fixed paths under /usr need root for a mount namespace";
    if (const std::string refused = m_mounts.overlay({"/usr/share"}); !refused.empty())
        GTEST_SKIP() << refused;
    if (const std::string refused = privateNetwork(); !refused.empty())
        GTEST_SKIP() << refused;
    // The programs that run as other users are copied here: the build tree may lie in a folder that
    // only its owner may enter.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(fs::path(DriverSocket).parent_path());
    fs::permissions(fs::path(DriverSocket).parent_path(), fs::perms(0755));
    fs::create_directories(ApplicationsDir);
    fs::copy_file(VEXIL_DRIVER_HOOK_DIR "/libvexil-driver-hook.so", dir / "libvexil-driver-hook.so");

    m_bus = std::make_unique<TestSupport::PrivateBus>("vexil-system");
    TestSupport::ProcessOptions onTheBus;
    onTheBus.env["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus->address();
    m_logind = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, onTheBus,
        (dir / "logind.log").string());
    ASSERT_TRUE(TestSupport::waitForNameOwner(m_bus->address(), "org.freedesktop.login1"));
    const std::string uid = std::to_string(SessionUser);
    // Makes session c1 on seat0 for uid 100000, named user100000; the last argument marks it
    // active. The call needs the name's owner awaited above.
    login1("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
           {"c1", "seat0", uid, "user" + uid, "true"});

    // systemd-socket-activate passes on only the environment it is told to.
    m_bridge = std::make_unique<Process>(
        std::vector<std::string>{"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(Port), "-E",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + m_bus->address(), VEXIL_BRIDGE_PROGRAM},
        TestSupport::ProcessOptions{}, std::string(), (dir / "log").string());
    // The first connection starts the bridge, which then makes the drivers' socket.
    Peer first(Port);
    first.send(BridgeWorld::command("getTimeouts"));
    ASSERT_EQ(first.receive(Replies::Timeouts), Replies::Timeouts);
    ASSERT_TRUE(waitLogged("Server listening: true")) << log();
}

void InstalledBridge::TearDown()
{
    if (!HasFailure())
        return;
    const std::string logged = log();
    // A sanitizer's report, else the last lines.
    std::size_t start = std::min(logged.find("ERROR: AddressSanitizer"), logged.find("runtime error:"));
    // npos is the largest size_t, so the minimum is the earlier report found, and npos only if
    // there is neither.
    if (start != std::string::npos) {
        start = logged.rfind('\n', start);
    } else {
        // Each step searches from just before the newline found last. With "a\nb\n" start goes 4,
        // 3, 1, then npos, which below means printing from the beginning.
        start = logged.size();
        for (int lines = 0; lines < 100 && start > 0 && start != std::string::npos; ++lines)
            start = logged.rfind('\n', start - 1);
    }
    std::cerr << "The bridge's log:\n" << logged.substr(start == std::string::npos ? 0 : start, 20000) << "\n";
}

std::string InstalledBridge::log() const
{
    std::ifstream in(dir / "log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool InstalledBridge::waitLogged(const std::string &pattern) const
{
    // Every poll rereads the whole file, so a line logged before the call matches too.
    return spinUntil([&] { return TestSupport::regexSearch(log(), pattern).has_value(); });
}

fs::path InstalledBridge::program(const std::string &name)
{
    const fs::path copy = dir / "programs" / name;
    fs::create_directories(copy.parent_path());
    fs::permissions(copy.parent_path(), fs::perms(0755));
    // Throws if the copy already exists, so a test can ask for each name only once.
    fs::copy_file(VEXIL_HOOKED_APP, copy);
    return copy;
}

void InstalledBridge::desktopFile(const std::string &appName, const std::string &exec) const
{
    std::ofstream(fs::path(ApplicationsDir) / (appName + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << appName << "\nExec=" << exec << "\n";
}

// Only composes the command; the caller starts it. In the bash call the process name arrives as $0
// and the program's path as $1.
std::vector<std::string> InstalledBridge::hooked(uid_t uid, const fs::path &program, const std::string &appName,
                                                 const std::string &script, const std::string &processName)
{
    // The library path is the folder SetUp copied the hook to, so the bare file name in LD_PRELOAD
    // is found there.
    std::vector<std::string> argv{"env", "LD_LIBRARY_PATH=" + dir.path().string(), "VEXIL_DRIVER_APP_NAME=" + appName};
    if (!script.empty()) {
        // The counter gives each script its own file, script-1.json and so on, so a later call
        // leaves an earlier driver's script alone.
        const fs::path file = dir.write("script-" + std::to_string(++m_scripts) + ".json", script);
        argv.push_back("VEXIL_DRIVER_SCRIPT=" + file.string());
    }
    // Preloaded past setpriv and bash, which would otherwise take the hook for themselves.
    argv.insert(argv.end(), {"bash", "-c", "export LD_PRELOAD=libvexil-driver-hook.so; exec -a \"$0\" \"$1\"",
                             processName.empty() ? program.filename().string() : processName, program.string()});
    return asUser(uid, argv);
}

void InstalledBridge::login1(const std::string &path, const std::string &method,
                             const std::vector<std::string> &args) const
{
    std::vector<std::string> argv{
        "gdbus", "call",     "--address", m_bus->address(), "--dest", "org.freedesktop.login1", "--object-path",
        path,    "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = Process::run(argv);
    // A failed call marks the test as failed but doesn't stop it.
    EXPECT_EQ(result.exitCode, 0) << result.err;
}
