/*
 * Presents the shared telephony state to QML and turns changes of the setting, modem readiness and
 * SIM count into property signals. Each of these sources runs update(), which evaluates the mode
 * again. A write takes the opposite way: it only sets the configuration item, whose change then
 * comes back through update().
 */
#include "Telephony.h"

#include "TelephonyPrivate.h"

#include <mlite5/MGConfItem.h>
#include <qofonoext/qofonoextmodemmanager.h>

Telephony::Telephony(QObject *parent)
    : QObject(parent)
    , d(TelephonyPrivate::instance())
{
    connect(d->voiceSimUsageMode.get(), &MGConfItem::valueChanged, this, &Telephony::update);
    connect(d->modemManager.get(), &QOfonoExtModemManager::readyChanged, this, [this](bool ready) {
        update();
        if (ready)
            emit multiSimSupportedChanged();
    });
    connect(d->modemManager.get(), &QOfonoExtModemManager::presentSimCountChanged, this, &Telephony::update);
    // Both prompt properties are derived from the mode, so their signals simply follow its signal.
    connect(this, &Telephony::voiceSimUsageModeChanged, this, &Telephony::promptForVoiceSimChanged);
    connect(this, &Telephony::voiceSimUsageModeChanged, this, &Telephony::promptForMessageSimChanged);
    d->updateVoiceSimUsageMode();
    // Taken after the evaluation, so the mode found at construction is not announced later as a
    // change.
    m_reportedMode = d->currentMode;
}

void Telephony::update()
{
    // The state is shared: another object may already have stored the new mode, so each object
    // emits when the mode differs from the one it last reported.
    d->updateVoiceSimUsageMode();
    if (d->currentMode == m_reportedMode)
        return;
    m_reportedMode = d->currentMode;
    emit voiceSimUsageModeChanged();
}

Telephony::SimUsageMode Telephony::voiceSimUsageMode() const
{
    return SimUsageMode(d->currentMode);
}

void Telephony::setVoiceSimUsageMode(SimUsageMode mode)
{
    // With a single SIM present, writing AlwaysAskSim stores 0, yet the evaluated mode remains
    // ActiveSim.
    d->voiceSimUsageMode->set(int(mode));
}

bool Telephony::promptForVoiceSim() const
{
    return voiceSimUsageMode() == AlwaysAskSim;
}

bool Telephony::promptForMessageSim() const
{
    return promptForVoiceSim();
}

bool Telephony::multiSimSupported() const
{
    // Unlike canAlwaysAsk(), this needs neither enabled modems nor inserted SIMs.
    return d->modemManager->ready() && d->modemManager->availableModems().size() > 1;
}

// Slots count from 1: slot 1 reads "SIM1" in the source text.
QString Telephony::shortSimDescription(int slot) const
{
    //% "SIM%1"
    return slot > 0 ? qtTrId("kestrane-telephony-la-short_sim_identity").arg(slot) : QString();
}

QString Telephony::longSimDescription(int slot) const
{
    //% "SIM card %1"
    return slot > 0 ? qtTrId("kestrane-telephony-la-long_sim_identity").arg(slot) : QString();
}
