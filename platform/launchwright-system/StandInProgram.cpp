/*
 * Describes a program that offers system control and the task invoker under one bus name, with the
 * two task lists as its configuration keys.
 */
#include "launchwright-system/SystemControlService.h"
#include "launchwright-system/TaskInvokerService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &launchwrightSystemProgram()
{
    static const ProgramSpec spec{"launchwright-system-standin",
                                  Bus::System,
                                  {TaskInvokerService::AvailableTasksKey, TaskInvokerService::ActiveTasksKey},
                                  [](const Settings &) { return SystemControlService::BusName; },
                                  [](const Host &host) {
                                      // One pointer owns both services, so they live and end
                                      // together; the pair builds each in place from the same
                                      // host.
                                      return std::make_shared<std::pair<SystemControlService, TaskInvokerService>>(
                                          host, host);
                                  }};
    return spec;
}

} // namespace Platform::StandIn
