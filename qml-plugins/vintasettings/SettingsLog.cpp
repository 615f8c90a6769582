/*
 * Defines the category; the QtWarningMsg threshold silences lower levels by default.
 */
#include "SettingsLog.h"

Q_LOGGING_CATEGORY(lcSettingsFramework, "org.kestraneos.settings.framework", QtWarningMsg)
