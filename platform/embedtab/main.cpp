// embedtab-standin: the in-app tab program's stand-in for tests.
#include "EmbedTabStandIn.h"
#include "standin/Program.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

const char *const Name = "embedtab-standin";
const char *const ConfigVariable = "EMBEDTAB_STANDIN_CONFIG";

/// The tab program takes exactly one argument, "--socket=<path>".
std::optional<QString> socketPath(const QStringList &args)
{
    const QLatin1String prefix("--socket=");
    if (args.size() != 2 || !args[1].startsWith(prefix) || args[1].size() == prefix.size())
        return std::nullopt;
    return args[1].mid(prefix.size());
}

} // namespace

int main(int argc, char **argv)
{
    int stopFd = -1;
    try {
        // Blocked before Qt starts its threads, so that none of them takes the signals: they arrive
        // through a descriptor that the event loop watches. A program scripted to ignore SIGTERM never
        // watches it, so the signal stays pending until SIGKILL.
        stopFd = Platform::StandIn::blockStopSignals();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << Name << ": " << e.what() << std::endl;
        return 1;
    }
    QCoreApplication application(argc, argv);
    const auto socket = socketPath(application.arguments());
    if (!socket) {
        std::cerr << "usage: " << Name << " --socket=<path>  (configuration from $" << ConfigVariable << ")"
                  << std::endl;
        return 2;
    }
    int status = 0;
    try {
        using Platform::StandIn::Settings;
        const QByteArray configFile = qgetenv(ConfigVariable);
        const Settings settings =
            configFile.isEmpty()
                ? Settings()
                : Settings::fromFile(configFile.toStdString(), Platform::EmbedTab::EmbedTabStandIn::serviceKeys());
        const auto *ignoreTerm = settings.find("ignoreTerm");
        Platform::EmbedTab::EmbedTabStandIn service(settings, *socket);
        service.start();
        QSocketNotifier stop(stopFd, QSocketNotifier::Read);
        stop.setEnabled(!(ignoreTerm && ignoreTerm->get_bool()));
        QObject::connect(&stop, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
        status = application.exec();
    } catch (const std::exception &e) {
        std::cerr << "[E] " << Name << ": " << e.what() << std::endl;
        return 1;
    }
    ::close(stopFd);
    std::cout << "[I] " << Name << " stopped" << std::endl;
    return status;
}
