/*
 * Defines the logging category lib.embedtab, which the tab code writes to.
 */
#include "embedtablog.h"

Q_LOGGING_CATEGORY(embedtabLog, "lib.embedtab")
