#pragma once

#include "factor-settings-base.h"

class AuthSettingsClient;

/// What a method's settings object is bound to.
class WICKET_CLIENT_EXPORT FactorSettingsBasePrivate {
public:
    explicit FactorSettingsBasePrivate(const QString &method);

    AuthSettingsClient *client;
    QString method;
};
