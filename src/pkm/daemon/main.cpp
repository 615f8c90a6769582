#include "AsyncTaskProcessor.h"
#include "ShutdownSignals.h"
#include "TrustedSourcesDBusInterface.h"

#include "common/Log.h"

#include <exception>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>

namespace {

constexpr const char *BusName = "ru.zyl.PKM";
constexpr const char *TrustedSourcesPath = "/ru/zyl/PKM/TrustedSources";

// Serves the system bus until SIGTERM or SIGINT. The package task processor goes first, so that no
// running task meets a destroyed object; the other locals go in reverse order, the objects before
// the signal handling and the connection.
void serve()
{
    const auto connection = sdbus::createSystemBusConnection(BusName);
    const Daemon::ShutdownSignals signals([&connection] { connection->leaveEventLoop(); });
    auto packageTasks = std::make_unique<Daemon::AsyncTaskProcessor>();
    const Daemon::TrustedSources::DBusInterface trustedSources(*connection, TrustedSourcesPath);
    connection->enterEventLoop();
    packageTasks.reset();
}

} // namespace

int main()
{
    try {
        serve();
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        return 1;
    }
    return 0;
}
