// wicketd-standin: the authentication daemon's stand-in for tests and the demo.
#include "WicketdStandIn.h"
#include "standin/Program.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace {

struct CommandLine {
    std::optional<std::string> configFile;
    bool session = false;
    std::optional<std::string> address;
};

std::optional<CommandLine> parse(const QStringList &args)
{
    CommandLine line;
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

QDBusConnection connectBus(const CommandLine &line)
{
    if (line.address)
        return QDBusConnection::connectToBus(QString::fromStdString(*line.address), QStringLiteral("wicketd-standin"));
    return line.session ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}

} // namespace

int main(int argc, char **argv)
{
    const char *name = "wicketd-standin";
    int stopFd = -1;
    try {
        // Blocked before Qt starts its threads, so that none of them takes the signals: they arrive
        // through a descriptor that the event loop watches, and the service is torn down (closing
        // its socket) before the program exits 0.
        stopFd = Platform::StandIn::blockStopSignals();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << name << ": " << e.what() << std::endl;
        return 1;
    }
    QCoreApplication application(argc, argv);
    const auto line = parse(application.arguments());
    if (!line) {
        std::cerr << "usage: " << name << " [--config <file>] [--system | --session | --address <address>]"
                  << std::endl;
        return 2;
    }
    try {
        using Platform::StandIn::Settings;
        const Settings settings =
            line->configFile ? Settings::fromFile(*line->configFile, Platform::Wicketd::WicketdStandIn::serviceKeys())
                             : Settings();
        QDBusConnection bus = connectBus(*line);
        if (!bus.isConnected())
            throw std::runtime_error("couldn't connect to the bus: " + bus.lastError().message().toStdString());
        Platform::Wicketd::WicketdStandIn service(settings, bus);
        service.start();
        QSocketNotifier stop(stopFd, QSocketNotifier::Read);
        QObject::connect(&stop, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
        std::cout << "[I] " << name << " serves ru.zyl.AuthService as " << bus.baseService().toStdString() << std::endl;
        application.exec();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << name << ": " << e.what() << std::endl;
        return 1;
    }
    ::close(stopFd);
    std::cout << "[I] " << name << " stopped" << std::endl;
    return 0;
}
