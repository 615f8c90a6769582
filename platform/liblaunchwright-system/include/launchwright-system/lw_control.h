#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Names the application that a process belongs to.
 *
 * The answer comes, in this order, from the table file named by the environment variable
 * LAUNCHWRIGHT_APP_ID_TABLE (lines "<pid> <application id>"; blank lines, comments and lines of
 * another shape are skipped; the first line for the pid wins), then from the process's own
 * environment: the value of the last TALVOR_APP_ID entry of /proc/<pid>/environ, since the launcher
 * appends its entry after any inherited one.
 *
 * Returns true and leaves the id as a NUL-terminated text in the buffer when one is found and fits in
 * size bytes with its NUL. Otherwise returns false and, when size is not 0, leaves an empty text: an
 * id that does not fit is never cut short, since a shortened id could name another application.
 */
bool lw_control_get_app_id_by_pid(int pid, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif
