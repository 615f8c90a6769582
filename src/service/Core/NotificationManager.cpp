/*
 * Builds the one shared manager on first use; nothing here deletes it at exit.
 */
#include "NotificationManager.h"

namespace Core {

NotificationManager *NotificationManager::instance()
{
    static auto *manager = new NotificationManager;
    return manager;
}

NotificationManager::NotificationManager() = default;

NotificationManager::~NotificationManager() = default;

} // namespace Core
