#include "standin/Program.h"

#include <csignal>
#include <iostream>
#include <optional>
#include <sdbus-c++/IConnection.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace Platform::StandIn {
namespace {

struct CommandLine {
    std::optional<std::string> configFile;
    Bus bus = Bus::System;
    std::optional<std::string> address;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

CommandLine parseCommandLine(const std::vector<std::string> &args, Bus defaultBus)
{
    CommandLine line;
    line.bus = defaultBus;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // An option that needs a value but stands last fails this test and ends in the usage error
        // below.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--config" && hasValue) {
            line.configFile = args[++i];
        } else if (arg == "--address" && hasValue) {
            line.address = args[++i];
        } else if (arg == "--system") {
            line.bus = Bus::System;
        } else if (arg == "--session") {
            line.bus = Bus::Session;
        } else {
            throw UsageError("unexpected argument '" + arg + "'");
        }
    }
    return line;
}

std::unique_ptr<sdbus::IConnection> connect(const CommandLine &line)
{
    // An address takes precedence over --system and --session, wherever they stand on the command
    // line.
    if (line.address)
        return sdbus::createSessionBusConnectionWithAddress(*line.address);
    return line.bus == Bus::System ? sdbus::createSystemBusConnection() : sdbus::createSessionBusConnection();
}

int serve(const CommandLine &line, const ProgramSpec &spec)
{
    const Settings settings = line.configFile ? Settings::fromFile(*line.configFile, spec.serviceKeys) : Settings();
    const std::string busName = spec.busName(settings);
    // Blocked before connecting, so a stop signal during start-up stays pending and ends the loop
    // once it runs. Threads started later inherit the blocked mask.
    const int stopFd = blockStopSignals();
    Recorder recorder(settings.recordFile());
    auto connection = connect(line);
    EventLoop loop(*connection);
    loop.stopWhenReadable(stopFd);
    {
        // The inner scope destroys the service while the connection, loop, settings and recorder
        // it refers to still exist.
        const auto service = spec.makeService(Host{*connection, loop, settings, recorder});
        // Requested after the service has registered its objects, so a client that sees the name
        // appear can call them straight away.
        connection->requestName(busName);
        std::cout << "[I] " << spec.name << " serves " << busName << " as " << connection->getUniqueName() << std::endl;
        loop.run();
    }
    ::close(stopFd);
    std::cout << "[I] " << spec.name << " stopped" << std::endl;
    return 0;
}

} // namespace

// SIGTERM and SIGINT arrive through a descriptor that the loop watches, so the service is torn down
// on the loop's own thread and the program exits 0.
int blockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A signalfd receives only signals that are blocked; otherwise their default action would end
    // the process.
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        throw std::runtime_error("couldn't block the stop signals");
    const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("couldn't watch the stop signals");
    return fd;
}

int runProgram(int argc, char **argv, const ProgramSpec &spec)
{
    try {
        // argv[0], the program's own path, is left out of the parsed arguments.
        return serve(parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), spec.defaultBus), spec);
    } catch (const UsageError &e) {
        std::cerr << spec.name << ": " << e.what() << "\nusage: " << spec.name
                  << " [--config <file>] [--system | --session | --address <address>]" << std::endl;
        // Exit code 2 marks a wrong command line, 1 any other failure that is reported as an
        // exception.
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "[E] " << spec.name << ": " << e.what() << std::endl;
        return 1;
    }
}

} // namespace Platform::StandIn
