/*
 * Runs system control and the task invoker in one process. The callback builds both from one Host,
 * so they share its connection, and they are reached under the bus name of SystemControlService.
 */
#include "launchwright-system/SystemControlService.h"
#include "launchwright-system/TaskInvokerService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"launchwright-system-standin",
         StandIn::Bus::System,
         {TaskInvokerService::AvailableTasksKey, TaskInvokerService::ActiveTasksKey},
         [](const StandIn::Settings &) { return SystemControlService::BusName; },
         [](const StandIn::Host &host) {
             return std::make_shared<std::pair<SystemControlService, TaskInvokerService>>(host, host);
         }});
}
