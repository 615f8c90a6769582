/*
 * Describes the location provider to a runner: the bus name is read from the settings here, the
 * object path by the service's constructor.
 */
#include "geoclue-provider/GeoclueProviderService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &geoclueProviderProgram()
{
    static const ProgramSpec spec{"geoclue-provider-standin",
                                  Bus::Session,
                                  {GeoclueProviderService::NameKey, GeoclueProviderService::PathKey},
                                  [](const Settings &settings) {
                                      // Name and path fall back separately: setting only "name"
                                      // keeps the default path.
                                      return settings.stringOr(GeoclueProviderService::NameKey,
                                                               GeoclueProviderService::DefaultName);
                                  },
                                  [](const Host &host) { return std::make_shared<GeoclueProviderService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
