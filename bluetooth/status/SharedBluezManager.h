#pragma once

#include <BluezQt/Types>

/// The process's one BluezQt manager: created and initialised by its first caller, destroyed when
/// the last holder lets go. Never null.
BluezQt::ManagerPtr sharedBluezManager();
