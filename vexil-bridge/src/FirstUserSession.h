#pragma once

#include <QtGlobal>

/// The device's first user: the login definitions' UID_MIN, 100000 without it.
uint firstUserId();
/// Points the process at the session of the device's first user: its runtime directory and
/// session bus, whatever the environment held.
void useFirstUserSession();
/// Points the process at the session of user `userId`.
void useUserSession(uint userId);
