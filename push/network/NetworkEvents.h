#pragma once

#include <QtGlobal>

/// What happens to the push connection: the network client turns the signals of its parts and its
/// timers into these calls and hands each one to its current connection state.
class NetworkEvents {
public:
    virtual void onDeviceOffline() = 0;
    virtual void onDisconnected() = 0;
    virtual void onDeviceOnline() = 0;
    virtual void onTokensExchanged() = 0;
    /// `errorType` is the sign-on error type, or -1 when the server refused access.
    virtual void onAuthorizationError(int errorType) = 0;
    virtual void onConnected() = 0;
    virtual void onValidationSucceeded() = 0;
    virtual void onConnectionFailed() = 0;
    virtual void onAccessDenied() = 0;
    virtual void onDeviceConnected(uint selectedVersion) = 0;
    virtual void onActivationFinished() = 0;
    virtual void onVpnChanged() = 0;
    virtual void onReconfigurationTimeout() = 0;
    virtual void onRequestsPending() = 0;
    virtual void onPong() = 0;

protected:
    ~NetworkEvents() = default;
};
