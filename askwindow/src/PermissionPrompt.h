#pragma once

#include "AskWindow.h"

/// What the front end shows for a permission request: the application from its desktop file and
/// one entry per permission, sorted; and the answer the caller gets for the user's decision.
class PermissionPrompt {
public:
    PermissionPrompt(const QString &desktopFile, const PermissionClassMap &permissions);

    /// "application", "icon", "iconMode" and "permissions".
    QVariantMap configuration() const { return m_configuration; }
    /// The "required" texts that an accepted prompt grants, as given.
    QStringList required() const { return m_required; }

    /// The granted texts when the result's "accepted" is true, else the Declined error.
    static QDBusMessage reply(const QDBusMessage &call, const QVariantMap &result, const QStringList &required);

private:
    QVariantMap m_configuration;
    QStringList m_required;
};
