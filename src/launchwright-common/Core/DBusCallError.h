#pragma once

#include "Core/Error.h"

class QDBusError;

namespace Core {

/// The error of an asynchronous D-Bus client: AccessDenied and InvalidArgs keep their meaning,
/// every other error reply is a failure; the message is the D-Bus error's.
Error errorFromDBus(const QDBusError &error);

} // namespace Core
