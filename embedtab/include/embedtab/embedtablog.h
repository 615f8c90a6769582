#pragma once

#include "embedtab_global.h"

#include <QLoggingCategory>

/// The library's logging category, "lib.embedtab".
EMBEDTAB_EXPORT Q_DECLARE_LOGGING_CATEGORY(embedtabLog)
