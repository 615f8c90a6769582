#pragma once

#include <QDBusMessage>
#include <QString>

/// Whether the caller of this message currently owns the well-known name on the session bus.
bool callerOwnsName(const QDBusMessage &message, const QString &name);
/// Answers the message with org.freedesktop.DBus.Error.AccessDenied and this text.
void refuseCaller(const QDBusMessage &message, const QString &text);
