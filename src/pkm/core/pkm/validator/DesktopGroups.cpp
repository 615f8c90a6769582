/*
 * Answers two questions about group names for the desktop checks, by walking a fixed name list to
 * its end and by testing prefixes.
 */
#include "validator/DesktopGroups.h"

namespace Validator::DesktopGroups {

const char *sandboxGroupOf(const AppCard::ManifestEntry &entry)
{
    const char *group = nullptr;
    for (const char *name : sandboxGroupNames) {
        if (entry.containsGroup(name))
            group = name;
    }
    return group;
}

bool isTaskGroup(const std::string &group)
{
    return group.starts_with("X-Task ") || group.starts_with("X-Service ");
}

} // namespace Validator::DesktopGroups
