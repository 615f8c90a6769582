/*
 * Ties the worker method's settings object to one user: it holds the uid and receives the option
 * changes reported for that method.
 */
#pragma once

#include "auth-settings.h"
#include "factor-settings-base.h"

/// The worker method's settings behind `AuthSettings`.
class WICKET_CLIENT_EXPORT AuthSettingsPrivate : public FactorSettingsBase {
    Q_OBJECT
public:
    explicit AuthSettingsPrivate(AuthSettings *q);

    void handleOptionChanged(uint uid, const QString &key, const QVariant &value) override;

    AuthSettings *q_ptr;
    uint uid = 0;
};
