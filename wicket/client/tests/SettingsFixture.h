#pragma once

#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <auth-settings-client.h>

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <string>

namespace WicketTest {

/// A daemon with the services "login" and "unlock" and a user 100000 who logs in with a password
/// and unlocks with a password, and the settings client's view of it.
class SettingsFixture : public WicketdFixture {
protected:
    static constexpr uint User = 100000;

    std::string initialConfig() const override { return config(); }

    /// The daemon's configuration with further top-level entries (JSON members, comma first).
    static std::string config(const std::string &userOptions = R"("worker/service-factors/login": ["password"],
                                  "worker/service-factors/unlock": ["password"])",
                              const std::string &more = "")
    {
        return R"({"token": "t0k3n", "options": {
                     "worker/available-services": ["login", "unlock"],
                     "worker/can-switch-to-user": true,
                     "worker/available-service-factors/login": ["password", "smartcard", "pelto", "otp"],
                     "worker/available-service-factors/unlock": ["password", "pelto", "fingerprint"]},
                   "userOptions": {"100000": {)" +
               userOptions + "}}" + more + "}";
    }

    /// Authenticates the client, so that the daemon takes its writes.
    static void authenticate(AuthSettingsClient &client)
    {
        client.authenticate(QStringLiteral("login"), {});
        ASSERT_TRUE(spinUntil([&] { return client.authenticated(); }));
    }

    /// Sends a signal of the daemon's Settings object to every client.
    void emitSettingsSignal(const QString &member, const QVariantList &arguments)
    {
        QVariantList wrappedArguments;
        for (const QVariant &argument : arguments)
            wrappedArguments << QVariant::fromValue(QDBusVariant(argument));
        control(QStringLiteral("EmitPeerSignal"),
                {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/ru/zyl/AuthService/Settings"))),
                 QStringLiteral("ru.zyl.AuthService.Settings"), member, wrappedArguments});
    }

    /// Sends UserOptionChanged with a value in a variant.
    void emitUserOption(uint uid, const QString &key, const QVariant &value)
    {
        emitSettingsSignal(QStringLiteral("UserOptionChanged"), {uid, key, QVariant::fromValue(QDBusVariant(value))});
    }

    /// Returns once every signal sent before has reached the client: OptionChanged of
    /// "worker/can-switch-to-user" always announces itself.
    void settle(AuthSettingsClient &client)
    {
        QSignalSpy marker(&client, &AuthSettingsClient::canSwitchToUserChanged);
        emitSettingsSignal(
            QStringLiteral("OptionChanged"),
            {QStringLiteral("worker/can-switch-to-user"), QVariant::fromValue(QDBusVariant(client.canSwitchToUser()))});
        ASSERT_TRUE(spinUntil([&] { return marker.count() == 1; }));
    }
};

} // namespace WicketTest
