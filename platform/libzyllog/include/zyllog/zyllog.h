#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Records one security event as one line appended to the file named by the environment variable
 * ZYLLOG_EVENT_FILE (created with mode 0600 when missing); nothing is recorded while the variable is
 * unset or empty. The line is the kind and the event number in decimal and the text, separated by
 * tabs; in the text a backslash is written "\\", a line feed "\n", a carriage return "\r", a tab "\t"
 * and any other control byte "\xHH", so that a text of several lines stays one record.
 *
 * Returns 0 when the event was recorded or recording is off, and -1 with errno set when the text is
 * null (EINVAL) or the file cannot be opened or written.
 */
int log_event(uint8_t kind, int32_t event, const char *text);

#ifdef __cplusplus
}
#endif
