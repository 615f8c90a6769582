#pragma once

#include <QString>

namespace Core {

/// The root of the file tree both runtime manager programs work on, put in front of absolute paths as
/// plain text: "LAUNCHWRIGHT_ROOTFS", read on every call; null when unset.
QString rootFsPrefix();

} // namespace Core
