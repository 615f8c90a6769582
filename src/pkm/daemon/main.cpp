#include "AsyncTaskProcessor.h"
#include "ShutdownSignals.h"

#include "common/Log.h"

#include <exception>
#include <sdbus-c++/sdbus-c++.h>

namespace {

constexpr const char *BusName = "ru.zyl.PKM";

// Serves the system bus until SIGTERM or SIGINT. The locals go in reverse order: the package task
// processor first, so that no running task meets a destroyed object, then the signal handling,
// before the connection closes.
void serve()
{
    const auto connection = sdbus::createSystemBusConnection(BusName);
    const Daemon::ShutdownSignals signals([&connection] { connection->leaveEventLoop(); });
    const Daemon::AsyncTaskProcessor packageTasks;
    connection->enterEventLoop();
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
