#pragma once

#include <QtGlobal>

/// Points the process at the session of the device's first user (the login definitions' UID_MIN,
/// 100000 without it): its runtime directory and session bus, whatever the environment held.
void useFirstUserSession();
/// Points the process at the session of user `userId`.
void useUserSession(uint userId);
