// The option keys of the login-curfew method, shared by the method and its settings object.
#pragma once

#include <QString>

namespace LoginCurfewKeys {
inline const QString Ttl = QStringLiteral("ttl");
inline const QString Days = QStringLiteral("login-schedule-days");
inline const QString Time = QStringLiteral("login-schedule-time");
inline const QString Locked = QStringLiteral("login-locked");
inline const QString TempTimeout = QStringLiteral("temporary-lock-timeout");
inline const QString TempLocked = QStringLiteral("login-temporarily-locked");
inline const QString UserLocked = QStringLiteral("user-locked");
} // namespace LoginCurfewKeys
