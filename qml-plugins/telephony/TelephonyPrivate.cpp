/*
 * Evaluates the process's SIM mode from the stored setting and the modem manager's state. The
 * setting counts only while asking is possible; otherwise the mode is ActiveSim.
 */
#include "TelephonyPrivate.h"

#include <mlite5/MGConfItem.h>
#include <qofonoext/qofonoextmodemmanager.h>

namespace {

// Must equal Telephony::ActiveSim, because Telephony casts the stored mode to its enum.
constexpr int ActiveSim = 1;
// A plain bool has no destructor, so instance() can still read it after the holder is gone.
bool destroyed = false;

struct Holder {
    TelephonyPrivate state;
    // This body runs before the state member is destroyed, so instance() already gives null during
    // the teardown.
    ~Holder() { destroyed = true; }
};

} // namespace

TelephonyPrivate::TelephonyPrivate()
    : voiceSimUsageMode(std::make_unique<MGConfItem>(QStringLiteral("/vinta/ofono/voice_sim_usage_mode")))
    , modemManager(std::make_unique<QOfonoExtModemManager>())
{
}

TelephonyPrivate::~TelephonyPrivate()
{
    // The modem manager goes first, then the setting.
    modemManager.reset();
    voiceSimUsageMode.reset();
}

TelephonyPrivate *TelephonyPrivate::instance()
{
    static Holder holder;
    return destroyed ? nullptr : &holder.state;
}

bool TelephonyPrivate::canAlwaysAsk() const
{
    return modemManager->ready() && modemManager->availableModems().size() > 1 &&
           modemManager->enabledModems().size() > 1 && modemManager->presentSimCount() > 1;
}

int TelephonyPrivate::evaluateVoiceSimUsageMode() const
{
    if (!modemManager->ready() || !canAlwaysAsk())
        return ActiveSim;
    const QVariant value = voiceSimUsageMode->value();
    // A setting that is unset or not convertible to a number counts as ActiveSim.
    if (!value.isValid() || !value.canConvert<int>())
        return ActiveSim;
    return value.toInt();
}

bool TelephonyPrivate::updateVoiceSimUsageMode()
{
    const int mode = evaluateVoiceSimUsageMode();
    if (mode == currentMode)
        return false;
    currentMode = mode;
    return true;
}
