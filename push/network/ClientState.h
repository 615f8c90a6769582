#pragma once

#include "network/NetworkEvents.h"

#include <QSet>
#include <QString>
#include <memory>

class NetworkClient;
class NetworkEngine;
class Protocol;
class Auth;
class Request;

namespace System {
class PowerManager;
}

/// One state of the push connection. Every event is ignored unless a state overrides it; a state
/// moves on by entering the next one, and keeps running on its own object until the handler returns.
class ClientState : public NetworkEvents {
public:
    explicit ClientState(NetworkClient *client);

    void onDeviceOffline() override {}
    void onDisconnected() override {}
    void onDeviceOnline() override {}
    void onTokensExchanged() override {}
    void onAuthorizationError(int) override {}
    void onConnected() override {}
    void onValidationSucceeded() override {}
    void onConnectionFailed() override {}
    void onAccessDenied() override {}
    void onDeviceConnected(uint) override {}
    void onActivationFinished() override {}
    void onVpnChanged() override {}
    void onReconfigurationTimeout() override {}
    void onRequestsPending() override {}
    void onPong() override {}

    virtual int id() const = 0;
    virtual ~ClientState();
    /// Runs on every wake-up; by default asks for the next short one.
    virtual void healthcheck();

protected:
    enum WakeupFrequency { ShortWakeup = 0, LongWakeup = 1 };

    NetworkEngine &engine() const;
    Protocol &protocol() const;
    Auth &auth() const;
    System::PowerManager &powerManager() const;
    QSet<std::shared_ptr<Request>> &requests() const;
    const QSet<QString> &registrations() const;
    template <typename State>
    State *enter();
    bool hasTokenFeature() const;
    /// Every new connection starts with an empty receive buffer, so that bytes left from a torn
    /// connection cannot be read as the start of the new stream.
    void connectToServer();
    void enterConnecting(int authorizationErrors = 0);
    void enterConnectionFailed();
    void emitReadiness(bool isReady);
    void emitAuthorizationError(int errorType);

    NetworkClient *client;
};

class Offline : public ClientState {
public:
    using ClientState::ClientState;
    void onDeviceOnline() override;
    int id() const override { return 0; }
    void healthcheck() override {}
};

class Online : public ClientState {
public:
    using ClientState::ClientState;
    void onDeviceOffline() override;
    void onVpnChanged() override;
    void onTokensExchanged() override {}
    void onAuthorizationError(int) override {}
    int id() const override { return 1; }
};

class Authorizing : public Online {
public:
    using Online::Online;
    void onTokensExchanged() override;
    void onAuthorizationError(int errorType) override;
    int id() const override { return 2; }
    void healthcheck() override;

private:
    int lastErrorType = -1;
    int checks = 0;
};

class AuthorizationFailed : public Online {
public:
    using Online::Online;
    int id() const override { return 3; }
    void healthcheck() override;

private:
    int checks = 0;
};

class Connecting : public Online {
public:
    using Online::Online;
    void onTokensExchanged() override;
    void onAuthorizationError(int errorType) override;
    void onAccessDenied() override;
    void onConnected() override;
    void onConnectionFailed() override;
    void onDeviceConnected(uint selectedVersion) override;
    int id() const override { return 4; }
    void healthcheck() override;
    void setAuthorizationErrors(int errors) { authorizationErrors = errors; }

private:
    int attempts = 0;
    int authorizationErrors = 0;
};

class Validating : public Online {
public:
    using Online::Online;
    void onValidationSucceeded() override;
    void onConnectionFailed() override;
    int id() const override { return 5; }
    /// A validation still running at the second wake-up will not finish: give the connection up.
    void healthcheck() override;
    void setAuthorizationErrors(int errors) { authorizationErrors = errors; }

private:
    int authorizationErrors = 0;
    int checks = 0;
};

class Activating : public Online {
public:
    using Online::Online;
    void onActivationFinished() override;
    int id() const override { return 6; }
    void healthcheck() override;
};

class ConnectionFailed : public Online {
public:
    using Online::Online;
    int id() const override { return 7; }
    void healthcheck() override;

private:
    int checks = 0;
};

class Reconfiguring : public Online {
public:
    using Online::Online;
    void onReconfigurationTimeout() override;
    int id() const override { return 8; }
};

class Connected : public Online {
public:
    using Online::Online;
    void onDisconnected() override;
    void onRequestsPending() override;
    void onPong() override;
    int id() const override { return 9; }
    void healthcheck() override;
};
