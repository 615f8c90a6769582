#pragma once

#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Whether the user with the given id belongs to the named group, as its primary group or as a
 * supplementary one, by the system's user and group databases. False for an unknown user or group.
 */
bool kestrane_access_control_hasgroup(uid_t uid, const char *group);

#ifdef __cplusplus
}
#endif
