// lw-launch-bench: unsandboxed starts of a multi-instance application through lw-harness against
// fork and execve of the same program with the same environment, in runs interleaved with them. Both
// sides are timed to the same point: the program's first step in main, where lw-test-app writes its
// CLOCK_MONOTONIC time to a FIFO (--started). Prints each side's median [min..max] and 95th
// percentile, and the ratio of the medians. With the runtime manager program as fourth argument it
// also times Control1.StartDebug(app, {"sandbox": false}) over the private session bus, from the
// call to the program's first step, in runs interleaved with fork and execve.
//   lw-launch-bench <lw-harness> <lw-test-app> [runs] [launchwright]
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"
#include "support/runtime/RuntimeRoot.h"

#include <QDBusConnectionInterface>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5));
    return values.at(index);
}

/// "median 9800 us [7100..25300]  p95 12000 us" of the starts' microseconds.
std::string summary(const std::vector<double> &values)
{
    char text[128];
    std::snprintf(text, sizeof text, "median %8.0f us [%.0f..%.0f]  p95 %8.0f us", percentile(values, 0.5),
                  percentile(values, 0), percentile(values, 1), percentile(values, 0.95));
    return text;
}

std::int64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// A FIFO that the test program writes its start time to, open for reading (and writing, so that
/// opening it never waits).
class StartPipe {
public:
    explicit StartPipe(fs::path path)
        : m_path(std::move(path))
    {
        if (::mkfifo(m_path.c_str(), 0600) != 0 || (m_descriptor = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC)) < 0)
            throw std::runtime_error("cannot make the FIFO " + m_path.string());
    }
    StartPipe(const StartPipe &) = delete;
    StartPipe &operator=(const StartPipe &) = delete;
    ~StartPipe() { ::close(m_descriptor); }

    const fs::path &path() const { return m_path; }
    std::string argument() const { return "--started=" + m_path.string(); }

    /// Microseconds from `start` to the program's report; waits for it.
    double microsSince(std::int64_t start) const
    {
        std::int64_t programStart = 0;
        ssize_t got = 0;
        while ((got = ::read(m_descriptor, &programStart, sizeof programStart)) < 0 && errno == EINTR) {
        }
        if (got != sizeof programStart)
            return -1;
        return double(programStart - start) / 1000.0;
    }

private:
    fs::path m_path;
    int m_descriptor = -1;
};

/// fork + execve until the program reports its start, microseconds.
double forkExec(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                const StartPipe &pipe)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    const std::string started = pipe.argument();
    args.push_back(const_cast<char *>(started.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    for (const auto &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    const std::int64_t start = monotonicNanoseconds();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    const double elapsed = pid < 0 ? -1 : pipe.microsSince(start);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return elapsed;
}

/// StartDebug over the session bus, from the call to the program's start, microseconds; each
/// instance is ended after its reply and its start.
std::vector<double> busStarts(QDBusConnection bus, int runs, const std::vector<std::string> &baselineArgv,
                              const std::vector<std::string> &environment, const StartPipe &started,
                              const StartPipe &forked, std::vector<double> &baseline)
{
    const QString path = QStringLiteral("/ru/zyl/Launchwright/Control1");
    const QString interface = QStringLiteral("ru.zyl.Launchwright.Control1");
    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("ru.zyl.Launchwright"), path, interface,
                                                           QStringLiteral("StartDebug"));
        call << QStringLiteral("org.example.bench") << QVariantMap{{QStringLiteral("sandbox"), false}};
        const std::int64_t start = monotonicNanoseconds();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::cerr << "StartDebug failed: " << reply.errorMessage().toStdString() << "\n";
            return {};
        }
        starts.push_back(started.microsSince(start));
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("ru.zyl.Launchwright"), path, interface,
                                                QStringLiteral("Terminate"))
                 << reply.arguments().value(0));
        baseline.push_back(forkExec(baselineArgv, environment, forked));
    }
    return starts;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: lw-launch-bench <lw-harness> <lw-test-app> [runs] [launchwright]\n";
        return 2;
    }
    const std::string harnessProgram = argv[1];
    const std::string app = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 200;

    TestSupport::PrivateBus system("system");
    TestSupport::PrivateBus session("session");
    TestSupport::RuntimeRoot root;
    const std::string userPath = "/user/" + std::to_string(::getuid());
    root.setOwnCGroups({"name=systemd", "cpu,cpuacct", "freezer", "memory"});
    for (const char *controller : {"cpu", "cpuacct", "freezer", "memory"})
        root.delegate(controller, userPath);
    const fs::path records = root.path() / "records";
    fs::create_directories(records);
    fs::create_directories(root("/run/user"));
    ::chmod(root("/run/user").c_str(), 0700);
    // The harness's and the runtime manager's starts report on one FIFO, fork and execve on another.
    const StartPipe started(root.path() / "started.fifo");
    const StartPipe forked(root.path() / "forked.fifo");
    root.write("usr/share/applications/org.example.bench.desktop",
               "[Desktop Entry]\nType=Application\nName=bench\nExec=" + app + " " + records.string() + " " +
                   started.argument() +
                   "\nX-Tuvo-Single-Instance=no\n[X-Application]\nOrganizationName=org.example\n"
                   "ApplicationName=bench\nSandboxing=Disabled\n");

    TestSupport::StandIn helper("launchwright-helper-standin", system.address(), "ru.zyl.Launchwright.Helper");
    TestSupport::StandIn kestjail("kestjaild-standin", system.address(), "org.kestraneos.kestjaild1");
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                               "HOME=" + root("/home").string(),
                                               "LAUNCHWRIGHT_ROOTFS=" + root.path().string(),
                                               "XDG_DATA_DIRS=" + root("/usr/share").string(),
                                               "XDG_DATA_HOME=" + root("/home/.local/share").string(),
                                               "XDG_RUNTIME_DIR=" + root("/run/user").string(),
                                               "DBUS_SESSION_BUS_ADDRESS=" + session.address(),
                                               "DBUS_SYSTEM_BUS_ADDRESS=" + system.address()};
    const fs::path events = root.path() / "events.jsonl";
    std::vector<std::string> harnessArgv{"env", "-i"};
    harnessArgv.insert(harnessArgv.end(), environment.begin(), environment.end());
    harnessArgv.push_back(harnessProgram);
    harnessArgv.push_back(events.string());
    const fs::path log = root.path() / "harness.log";
    TestSupport::Process harness(harnessArgv, {}, log.string(), log.string());

    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto harnessCall = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("lw.Harness"), QStringLiteral("/Harness"),
                                                              QStringLiteral("lw.Harness"), method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    };
    if (!TestSupport::waitFor([&] { return harnessCall(QStringLiteral("State"), {QStringLiteral("none")}); })) {
        std::cerr << "the harness did not come up\n" << readAll(log);
        return 1;
    }
    // The harness reports what happens as one line each: "initialized" once the runtime has its
    // cgroups, and each finished start (once its instance has been reaped) as a "bench" line.
    const auto eventsOf = [&](const char *kind) {
        std::vector<boost::json::object> found;
        std::istringstream lines(readAll(events));
        for (std::string line; std::getline(lines, line);) {
            auto value = boost::json::parse(line).as_object();
            if (value.at("event") == kind)
                found.push_back(std::move(value));
        }
        return found;
    };
    const auto benchResults = [&] { return eventsOf("bench"); };
    if (!TestSupport::waitFor([&] { return !eventsOf("initialized").empty(); })) {
        std::cerr << "the harness's runtime did not initialize\n" << readAll(log);
        return 1;
    }
    // One start at a time, each followed by fork and execve, so that both meet the machine's load alike.
    std::vector<double> launches;
    std::vector<double> baseline;
    for (int i = 0; i < runs; ++i) {
        std::vector<boost::json::object> results;
        if (!harnessCall(QStringLiteral("Bench"),
                         {QStringLiteral("org.example.bench"), 1, QString::fromStdString(started.path().string())}) ||
            !TestSupport::waitFor([&] { return (results = benchResults()).size() > std::size_t(i); }) ||
            !results.back().contains("micros")) {
            std::cerr << "the start did not complete: "
                      << (results.empty() ? std::string() : boost::json::serialize(results.back())) << "\n"
                      << readAll(log);
            return 1;
        }
        launches.push_back(double(results.back().at("micros").as_array().at(0).as_int64()));
        baseline.push_back(forkExec({app, records.string()}, environment, forked));
    }

    const double launchMedian = percentile(launches, 0.5);
    const double baseMedian = percentile(baseline, 0.5);
    std::printf("starts: %d\n", runs);
    std::printf("launch:     %s\n", summary(launches).c_str());
    std::printf("fork+exec:  %s (interleaved)\n", summary(baseline).c_str());
    std::printf("ratio (medians): %.2f\n", launchMedian / baseMedian);
    if (argc < 5)
        return 0;

    harness.stop(SIGTERM);
    const fs::path programLog = root.path() / "launchwright.log";
    std::vector<std::string> programArgv{"env", "-i"};
    programArgv.insert(programArgv.end(), environment.begin(), environment.end());
    programArgv.push_back(argv[4]);
    TestSupport::Process program(programArgv, {}, programLog.string(), programLog.string());
    if (!TestSupport::waitFor(
            [&] { return bus.interface()->isServiceRegistered(QStringLiteral("ru.zyl.Launchwright")).value(); })) {
        std::cerr << "launchwright did not come up\n" << readAll(programLog);
        return 1;
    }
    std::vector<double> interleavedBaseline;
    const std::vector<double> busLaunches =
        busStarts(bus, runs, {app, records.string()}, environment, started, forked, interleavedBaseline);
    if (busLaunches.empty())
        return 1;
    const double busMedian = percentile(busLaunches, 0.5);
    const double interleavedMedian = percentile(interleavedBaseline, 0.5);
    std::printf("bus StartDebug: %s\n", summary(busLaunches).c_str());
    std::printf("fork+exec:      %s (interleaved)\n", summary(interleavedBaseline).c_str());
    std::printf("bus ratio (medians): %.2f\n", busMedian / interleavedMedian);
    return 0;
}
