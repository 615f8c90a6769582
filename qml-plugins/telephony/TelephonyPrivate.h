#pragma once

#include <memory>

class MGConfItem;
class QOfonoExtModemManager;

/// The process's one telephony state, shared by every Telephony object of every engine: the voice
/// SIM setting, the modem manager and the mode last evaluated from them.
struct TelephonyPrivate {
    TelephonyPrivate();
    ~TelephonyPrivate();

    /// The process-wide state, made on the first call; null once it has been destroyed at exit.
    static TelephonyPrivate *instance();

    /// Ready, with more than one available and enabled modem and more than one SIM present.
    bool canAlwaysAsk() const;
    int evaluateVoiceSimUsageMode() const;
    /// Evaluates the mode and stores it; true when it differs from the stored one.
    bool updateVoiceSimUsageMode();

    std::unique_ptr<MGConfItem> voiceSimUsageMode;
    std::unique_ptr<QOfonoExtModemManager> modemManager;
    int currentMode = 1;
};
