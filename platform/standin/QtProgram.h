#pragma once

// The program frame of the stand-ins written with QtDBus that serve on a bus (header only, as
// VirtualObject.h: the shared library of the others does not link Qt).

#include "standin/Program.h"
#include "standin/Settings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QSocketNotifier>
#include <QStringList>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace Platform::StandIn {

/// `[--config <file>] [--system | --session | --address <address>]`, as every stand-in takes it.
struct QtCommandLine {
    std::optional<std::string> configFile;
    bool session = false;
    std::optional<std::string> address;
};

/// The command line of `args` (the program's own name first); none when it is not understood.
inline std::optional<QtCommandLine> parseQtCommandLine(const QStringList &args, bool sessionByDefault)
{
    QtCommandLine line;
    line.session = sessionByDefault;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--config") && hasValue)
            line.configFile = args[++i].toStdString();
        else if (arg == QLatin1String("--address") && hasValue)
            line.address = args[++i].toStdString();
        else if (arg == QLatin1String("--system"))
            line.session = false;
        else if (arg == QLatin1String("--session"))
            line.session = true;
        else
            return std::nullopt;
    }
    return line;
}

/// What one QtDBus stand-in program serves.
struct QtProgramSpec {
    std::string name;                  ///< the program's name, for usage and log lines
    bool sessionByDefault = false;     ///< the bus without a bus option
    std::string serves;                ///< what it serves, for the log line once it does
    std::set<std::string> serviceKeys; ///< configuration keys of the service besides "record" and "methods"
    /// Makes the service on the connected bus; the returned owner keeps it until the program ends.
    std::function<std::shared_ptr<void>(const Settings &, QDBusConnection)> makeService;
};

/// The whole life of a QtDBus stand-in program, as runProgram is for the others: serves until
/// SIGTERM or SIGINT, then exits 0; a bad command line exits 2, any failure to start 1.
inline int runQtProgram(int argc, char **argv, const QtProgramSpec &spec)
{
    int stopFd = -1;
    try {
        // Blocked before Qt starts its threads, so that none of them takes the signals: they arrive
        // through a descriptor that the event loop watches, and the service is torn down (closing
        // its socket) before the program exits 0.
        stopFd = blockStopSignals();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << spec.name << ": " << e.what() << std::endl;
        return 1;
    }
    QCoreApplication application(argc, argv);
    const auto line = parseQtCommandLine(application.arguments(), spec.sessionByDefault);
    if (!line) {
        std::cerr << "usage: " << spec.name << " [--config <file>] [--system | --session | --address <address>]"
                  << std::endl;
        return 2;
    }
    try {
        const Settings settings =
            line->configFile ? Settings::fromFile(*line->configFile, spec.serviceKeys) : Settings();
        QDBusConnection bus = line->address   ? QDBusConnection::connectToBus(QString::fromStdString(*line->address),
                                                                              QString::fromStdString(spec.name))
                              : line->session ? QDBusConnection::sessionBus()
                                              : QDBusConnection::systemBus();
        if (!bus.isConnected())
            throw std::runtime_error("couldn't connect to the bus: " + bus.lastError().message().toStdString());
        const std::shared_ptr<void> service = spec.makeService(settings, bus);
        QSocketNotifier stop(stopFd, QSocketNotifier::Read);
        QObject::connect(&stop, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
        std::cout << "[I] " << spec.name << " serves " << spec.serves << " as " << bus.baseService().toStdString()
                  << std::endl;
        application.exec();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << spec.name << ": " << e.what() << std::endl;
        return 1;
    }
    ::close(stopFd);
    std::cout << "[I] " << spec.name << " stopped" << std::endl;
    return 0;
}

} // namespace Platform::StandIn
