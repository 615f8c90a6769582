#pragma once

#include <QLoggingCategory>

/// The settings framework's log category; debug and info lines show only when rules enable them.
Q_DECLARE_LOGGING_CATEGORY(lcSettingsFramework)
