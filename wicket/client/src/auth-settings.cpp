/*
 * Reads one user's last login date from the daemon each time it is asked for and caches nothing.
 * The private part receives the option announcements of the worker method and emits a change
 * signal when one matches the selected user.
 */
#include "auth-settings.h"
#include "auth-settings_p.h"

#include <wicketd/options>

AuthSettingsPrivate::AuthSettingsPrivate(AuthSettings *q)
    : FactorSettingsBase(q, Wicketd::WorkerMethod)
    , q_ptr(q)
{
}

void AuthSettingsPrivate::handleOptionChanged(uint uid, const QString &key, const QVariant &)
{
    if (uid == this->uid && key == Wicketd::LastLoginDate)
        Q_EMIT q_ptr->lastLoginDateChanged();
}

AuthSettings::AuthSettings(QObject *parent)
    : QObject(parent)
    , d_ptr(new AuthSettingsPrivate(this))
{
}

// The private part is a child and goes with the QObject part.
AuthSettings::~AuthSettings() = default;

uint AuthSettings::uid()
{
    return d_ptr->uid;
}

void AuthSettings::setUid(uint uid)
{
    if (uid == d_ptr->uid)
        return;
    d_ptr->uid = uid;
    Q_EMIT uidChanged();
    // The date belongs to the user, so a new uid makes an earlier reading stale.
    Q_EMIT lastLoginDateChanged();
}

QString AuthSettings::lastLoginDate()
{
    return d_ptr->getOption(d_ptr->uid, Wicketd::LastLoginDate).toString();
}
