#pragma once

#include <QString>

/// What the permission prompts list shows of one application besides its id.
struct AppInfo {
    /// 1 when the sandbox daemon asks at least one device user for the application's permissions.
    int value = 0;
    /// The desktop entry's name, or the application id when that is empty.
    QString description;
};
