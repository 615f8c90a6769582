// pelto-client-standin: the external identity service's client for tests and the demo.
#include "PeltoClientStandIn.h"
#include "standin/Program.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

// What the arguments gave; without a configFile, main runs on default settings.
struct CommandLine {
    std::optional<std::string> configFile;
    QString socketPath;
};

// Gives nothing for an unknown argument, an option without its value or a missing or empty socket
// path. If an option is repeated, the last one wins.
std::optional<CommandLine> parse(const QStringList &args)
{
    CommandLine line;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // False for the last argument, so a trailing "--listen" falls through to the usage
        // message.
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--config") && hasValue)
            line.configFile = args[++i].toStdString();
        else if (arg == QLatin1String("--listen") && hasValue)
            line.socketPath = args[++i];
        else
            return std::nullopt;
    }
    if (line.socketPath.isEmpty())
        return std::nullopt;
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    const char *name = "pelto-client-standin";
    int stopFd = -1;
    try {
        // Blocked before Qt starts its threads, so that the socket is removed before the exit.
        stopFd = Platform::StandIn::blockStopSignals();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << name << ": " << e.what() << std::endl;
        return 1;
    }
    QCoreApplication application(argc, argv);
    const auto line = parse(application.arguments());
    if (!line) {
        std::cerr << "usage: " << name << " [--config <file>] --listen <socket path>" << std::endl;
        // A wrong command line exits with 2, failures at run time with 1.
        return 2;
    }
    try {
        using Platform::StandIn::Settings;
        const Settings settings =
            line->configFile
                ? Settings::fromFile(*line->configFile, Platform::PeltoClient::PeltoClientStandIn::serviceKeys())
                : Settings();
        Platform::PeltoClient::PeltoClientStandIn service(settings, line->socketPath);
        // Listening comes before the message below, so whoever waits for that line can connect at
        // once.
        service.start();
        QSocketNotifier stop(stopFd, QSocketNotifier::Read);
        // When stopFd becomes readable, exec returns and the block ends normally. That runs the
        // service's destructor, which retires the socket; a plain exit would skip it.
        QObject::connect(&stop, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
        std::cout << "[I] " << name << " listens on " << line->socketPath.toStdString() << " as uid " << ::getuid()
                  << std::endl;
        application.exec();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << name << ": " << e.what() << std::endl;
        return 1;
    }
    ::close(stopFd);
    return 0;
}
