#pragma once

#include <QString>

namespace Core {

/// Tells the home screen's window model that a running application was asked to start; no reply awaited.
void windowModelLaunchProcess(const QString &application);

} // namespace Core
