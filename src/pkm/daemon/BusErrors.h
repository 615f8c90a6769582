#pragma once

#include "foundation/Error.h"

#include <sdbus-c++/Error.h>

/// The D-Bus error replies of the package manager's objects. Each converter names an error by its
/// code in its own family of names; an error of another category is named Internal there, never by
/// whatever its number means in a foreign table. None of them throws.
namespace Daemon {

/// "ru.zyl.PKM.Error.<Reason>" with the category's message of the code; the error's own text
/// stays in the log.
sdbus::Error toSdbusError(const Common::Error &error);

/// "ru.zyl.PKM.Bookmarks.Error.<Reason>" with the error's own text.
sdbus::Error toBookmarksSdbusError(const Common::Error &error);

/// "ru.zyl.PKM.TrustedSources.Error.<Reason>" with the category's message of the code.
sdbus::Error toTrustedSourcesSdbusError(const Common::Error &error);

} // namespace Daemon
