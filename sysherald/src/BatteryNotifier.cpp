/*
 * Turns power, USB, lock and call signals into notifications by comparing snapshots instead of
 * reacting to each signal. The slots copy values into m_current and arm a single-shot timer; when
 * it fires, onEvaluateStateTimeout tests each kind on m_previous and m_current, closes and
 * publishes what changed, then keeps m_current as the next m_previous. Two kinds take a detour: a
 * charger that does not charge waits out a second timer, and low battery repeats through the
 * keep-alive activity. m_active holds the kind and id of what was published, which close needs to
 * withdraw it later.
 */
#include "BatteryNotifier.h"

#include "AppName.h"

#include <QSet>
#include <QTimer>
#include <algorithm>
#include <array>
#include <keepalive/BackgroundActivity.h>
#include <qmce/qmcesources.h>
#include <qusbmoded/qusbmoded.h>
#include <tuvonotifications-qt5/notification.h>

namespace {

// Low battery reminders come this often, also out of suspend.
constexpr int ReminderFromSeconds = 1800;
constexpr int ReminderToSeconds = 1812;

struct KindLook {
    const char *bodyId;
    const char *category;
    const char *feedback;
    const char *appIcon;
};

// Indexed by Kind, so the rows must stay in the enum's order. A new kind needs its row at the same
// position; a missing row would leave a null bodyId at the end.
constexpr std::array<KindLook, BatteryNotifier::KindCount> Looks{{
    {"sysherald-notification_body-ener_charging", "x-tuvo.battery", nullptr, ""},
    {"sysherald-notification_body-ener_charcomp", nullptr, nullptr, "icon-system-charging"},
    {"sysherald-notification_body-ener_remcha", nullptr, nullptr, "icon-system-charging"},
    {"sysherald-notification_body-ener_repcharger", nullptr, "general_warning", "icon-system-battery"},
    {"sysherald-notification_body-ener_rebatt", nullptr, "battery_empty", "icon-system-battery"},
    {"sysherald-notification_body-ener_ent_psnote", nullptr, nullptr, "icon-system-powersave"},
    {"sysherald-notification_body-ener_exit_psnote", nullptr, nullptr, "icon-system-powersave"},
    {"sysherald-notification_body-ener_lowbatt_with_percentage", nullptr, "battery_low", "icon-system-battery"},
    {"sysherald-notification_body-ener_nopowcharge", nullptr, nullptr, "icon-system-battery"},
}};

/// The kinds' texts, looked up once, at the first notification, and kept.
const QString &bodyText(int kind)
{
    // Filled on first use rather than at static initialisation, so a translator must be installed
    // before the first notification. publish copies the text before it puts a number in, which
    // keeps the stored one intact with its %1.
    static const std::array<QString, BatteryNotifier::KindCount> texts = [] {
        std::array<QString, BatteryNotifier::KindCount> looked;
        for (std::size_t i = 0; i < looked.size(); ++i)
            looked[i] = qtTrId(Looks[i].bodyId);
        return looked;
    }();
    return texts[kind];
}

bool isWallCharger(int type)
{
    return type == QMceChargerType::DCP || type == QMceChargerType::HVDCP;
}

} // namespace

BatteryNotifier::BatteryNotifier(QObject *parent, std::chrono::milliseconds evaluationDelay,
                                 std::chrono::milliseconds chargingFailureDelay)
    : QObject(parent)
    , m_evaluation(new QTimer(this))
    , m_chargingFailure(new QTimer(this))
    , m_chargerType(new QMceChargerType(this))
    , m_chargerState(new QMceChargerState(this))
    , m_batteryStatus(new QMceBatteryStatus(this))
    , m_batteryLevel(new QMceBatteryLevel(this))
    , m_powerSave(new QMcePowerSaveMode(this))
    , m_display(new QMceDisplay(this))
    , m_tkLock(new QMceTkLock(this))
    , m_callState(new QMceCallState(this))
    , m_usbModed(new QUsbModed(this))
    , m_activity(new BackgroundActivity(this))
{
    m_evaluation->setSingleShot(true);
    m_evaluation->setInterval(evaluationDelay);
    m_chargingFailure->setSingleShot(true);
    m_chargingFailure->setInterval(chargingFailureDelay);

    // Most sources have their validity and value signals on the same slot: the slot ignores an
    // invalid source, so the turn to valid must trigger a read as well. Being called twice does no
    // harm, since the slots only copy and changed gathers.
    connect(m_chargerType, &QMceObject::validChanged, this, &BatteryNotifier::onChargerTypeChanged);
    connect(m_chargerType, &QMceChargerType::typeChanged, this, &BatteryNotifier::onChargerTypeChanged);
    connect(m_chargerState, &QMceObject::validChanged, this, &BatteryNotifier::onChargerStateChanged);
    connect(m_chargerState, &QMceChargerState::chargingChanged, this, &BatteryNotifier::onChargerStateChanged);
    connect(m_batteryStatus, &QMceObject::validChanged, this, &BatteryNotifier::onBatteryStatusChanged);
    connect(m_batteryStatus, &QMceBatteryStatus::statusChanged, this, &BatteryNotifier::onBatteryStatusChanged);
    connect(m_batteryLevel, &QMceObject::validChanged, this, &BatteryNotifier::onBatteryLevelChanged);
    connect(m_batteryLevel, &QMceBatteryLevel::percentChanged, this, &BatteryNotifier::onBatteryLevelChanged);
    connect(m_powerSave, &QMceObject::validChanged, this, &BatteryNotifier::onPowerSaveModeChanged);
    connect(m_powerSave, &QMcePowerSaveMode::activeChanged, this, &BatteryNotifier::onPowerSaveModeChanged);
    connect(m_display, &QMceObject::validChanged, this, &BatteryNotifier::onDisplayChanged);
    connect(m_display, &QMceDisplay::stateChanged, this, &BatteryNotifier::onDisplayChanged);
    connect(m_tkLock, &QMceObject::validChanged, this, &BatteryNotifier::onTkLockChanged);
    connect(m_tkLock, &QMceTkLock::lockedChanged, this, &BatteryNotifier::onTkLockChanged);
    connect(m_callState, &QMceObject::validChanged, this, &BatteryNotifier::onCallStateChanged);
    connect(m_callState, &QMceCallState::stateChanged, this, &BatteryNotifier::onCallStateChanged);
    connect(m_callState, &QMceCallState::typeChanged, this, &BatteryNotifier::onCallStateChanged);
    connect(m_usbModed, &QUsbModed::targetModeChanged, this, &BatteryNotifier::onTargetUsbModeChanged);
    connect(m_evaluation, &QTimer::timeout, this, &BatteryNotifier::onEvaluateStateTimeout);
    connect(m_chargingFailure, &QTimer::timeout, this, &BatteryNotifier::onChargingFailureTimeout);
    connect(m_activity, &BackgroundActivity::running, this, &BatteryNotifier::onBatteryLowTimeout);

    m_evaluation->start();
}

void BatteryNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    m_active.erase(std::remove_if(m_active.begin(), m_active.end(),
                                  [id](const QPair<int, uint> &entry) { return entry.second == id; }),
                   m_active.end());
}

// A running timer is not restarted, so steady changes cannot put the evaluation off: with the
// default 100 ms, changes at 0, 40 and 90 ms are evaluated together at 100 ms.
void BatteryNotifier::changed()
{
    if (!m_evaluation->isActive())
        m_evaluation->start();
}

void BatteryNotifier::onChargerTypeChanged()
{
    // An invalid source leaves the last known value in place, here and in the similar slots below,
    // so a source that turns invalid does not look like an unplugged charger.
    if (!m_chargerType->valid())
        return;
    m_current.chargerType = m_chargerType->type();
    changed();
}

void BatteryNotifier::onChargerStateChanged()
{
    if (!m_chargerState->valid())
        return;
    m_current.charging = m_chargerState->charging();
    changed();
}

void BatteryNotifier::onBatteryStatusChanged()
{
    if (!m_batteryStatus->valid())
        return;
    m_current.batteryStatus = m_batteryStatus->status();
    changed();
}

void BatteryNotifier::onBatteryLevelChanged()
{
    if (!m_batteryLevel->valid())
        return;
    m_current.batteryLevel = m_batteryLevel->percent();
    changed();
}

void BatteryNotifier::onPowerSaveModeChanged()
{
    if (!m_powerSave->valid())
        return;
    m_current.powerSaveActive = m_powerSave->active();
    changed();
}

void BatteryNotifier::onDisplayChanged()
{
    if (!m_display->valid())
        return;
    m_current.displayState = m_display->state();
    changed();
}

void BatteryNotifier::onTkLockChanged()
{
    if (!m_tkLock->valid())
        return;
    m_current.locked = m_tkLock->locked();
    changed();
}

void BatteryNotifier::onCallStateChanged()
{
    if (!m_callState->valid())
        return;
    m_current.callState = m_callState->state();
    m_current.callType = m_callState->type();
    changed();
}

void BatteryNotifier::onTargetUsbModeChanged()
{
    const QString mode = m_usbModed->targetMode();
    if (mode == m_current.usbTargetMode)
        return;
    m_current.usbTargetMode = mode;
    changed();
}

void BatteryNotifier::onBatteryLowTimeout()
{
    // A reminder asked for just before the battery stopped being low is dropped.
    if (!m_activity->isRunning())
        return;
    publish(BatteryLow);
    // Two percent below the reminded level allows an early reminder: after one at 10 the bound is
    // 8, and reaching 8 while the user is active reminds again without waiting out the half hour.
    m_reminderLevel = m_current.batteryLevel - 2;
    m_activity->wait(ReminderFromSeconds, ReminderToSeconds);
}

void BatteryNotifier::onChargingFailureTimeout()
{
    publish(ChargerNotCharging);
}

// Tests one condition on one snapshot and touches no member, so the caller can ask the same
// question of the old and the new state and find the edges.
bool BatteryNotifier::holds(Kind kind, const State &state)
{
    switch (kind) {
    case ChargingStarted:
        return state.charging && state.batteryStatus != QMceBatteryStatus::Full && !state.dataMode;
    case BatteryFull:
        return state.batteryStatus == QMceBatteryStatus::Full && !state.dataMode;
    case WallChargerRemoved:
        return isWallCharger(state.chargerType);
    case ChargerNotCharging:
        return state.chargerType != QMceChargerType::None && !state.charging;
    case BatteryEmpty:
        return state.batteryStatus == QMceBatteryStatus::Empty;
    case PowerSaveEntered:
        return state.powerSaveActive;
    case PowerSaveLeft:
        return !state.powerSaveActive;
    case BatteryLow:
        return state.batteryStatus == QMceBatteryStatus::Low;
    case ChargingTooWeak:
        return state.batteryLevel >= 0 && state.batteryLevel < state.referenceLevel;
    case KindCount:
        break;
    }
    return false;
}

void BatteryNotifier::onEvaluateStateTimeout()
{
    // A reference, so the derived reference level and data mode carry over into later evaluations.
    // Charging at 50 sets the reference level to 49; a drop to 49 is still tolerated, but 48 is
    // below it and makes ChargingTooWeak hold. Without charging, or when full, the reference
    // follows the level, so the condition cannot hold.
    State &now = m_current;
    // While charging the reference stays one below the highest level reached.
    if (!now.charging || now.batteryStatus == QMceBatteryStatus::Full || now.referenceLevel < now.batteryLevel)
        now.referenceLevel = now.batteryLevel - 1;
    static const QStringList nonDataModes{QUsbMode::Mode::Undefined, QUsbMode::Mode::Ask, QUsbMode::Mode::Charging,
                                          QUsbMode::Mode::Charger};
    // Must be set before holds is asked, since it silences ChargingStarted and BatteryFull. Any
    // mode not listed above counts as a data mode.
    now.dataMode = !nonDataModes.contains(now.usbTargetMode);

    QSet<int> toClose;
    QList<Kind> toPublish;
    for (int k = 0; k < KindCount; ++k) {
        const auto kind = Kind(k);
        const bool before = holds(kind, m_previous);
        const bool after = holds(kind, now);
        if (before == after)
            continue;
        // WallChargerRemoved is the one kind published when its condition ends; the condition's
        // start, a wall charger plugged in, closes it.
        const bool publishing = kind == WallChargerRemoved ? !after : after;
        if (publishing) {
            if (kind == ChargerNotCharging) {
                // Not published yet: if charging begins, or the charger goes, before the timer
                // ends, the falling edge below stops it.
                m_chargingFailure->start();
            } else if (kind == BatteryLow) {
                runBatteryLowReminder();
            } else {
                // Charging from another kind of charger also outdates the removal notification,
                // which its own edge would not close.
                if (kind == ChargingStarted)
                    toClose.insert(WallChargerRemoved);
                toPublish.append(kind);
            }
            continue;
        }
        if (kind == ChargerNotCharging)
            m_chargingFailure->stop();
        else if (kind == BatteryLow)
            m_activity->stop();
        toClose.insert(kind);
    }

    // Closing comes first so that a kind both closed and published in this round, such as
    // WallChargerRemoved, ends up on screen.
    close(toClose);
    for (Kind kind : toPublish)
        publish(kind);
    m_previous = now;

    // A call counts as activity even with the display off or locked. Only a waiting reminder can
    // be brought forward, and with an unknown level it is left to its timer.
    const bool userActive = (now.displayState != QMceDisplay::DisplayOff && !now.locked) || now.callState != 0;
    if (m_activity->state() == BackgroundActivity::Waiting && userActive && now.batteryLevel >= 0 &&
        now.batteryLevel <= m_reminderLevel)
        runBatteryLowReminder();
}

void BatteryNotifier::runBatteryLowReminder()
{
    m_activity->run();
    // The keep-alive library signals `running` only when a wait ends, so a run asked for here is
    // followed by hand, from the event loop as a wake-up would be.
    QMetaObject::invokeMethod(this, &BatteryNotifier::onBatteryLowTimeout, Qt::QueuedConnection);
}

void BatteryNotifier::close(const QSet<int> &kinds)
{
    // Walks by iterator because entries are erased on the way; erase returns the next one. A
    // temporary Notification carrying the stored id is enough to close, so the object made in
    // publish is not needed.
    for (auto entry = m_active.begin(); entry != m_active.end();) {
        if (!kinds.contains(entry->first)) {
            ++entry;
            continue;
        }
        Notification closing;
        closing.setReplacesId(entry->second);
        closing.close();
        entry = m_active.erase(entry);
    }
}

void BatteryNotifier::publish(Kind kind)
{
    // Keeps at most one entry per kind in m_active: a repeated reminder withdraws the earlier one
    // and is published anew.
    close({kind});
    const KindLook &look = Looks[kind];
    auto *notification = new Notification(this);
    QString body = bodyText(kind);
    if (kind == BatteryLow)
        body.replace(QStringLiteral("%1"), QString::number(m_current.batteryLevel));
    notification->setBody(body);
    if (look.category)
        notification->setCategory(QString::fromLatin1(look.category));
    if (look.feedback)
        notification->setHintValue(QStringLiteral("x-tuvo-feedback"), QString::fromLatin1(look.feedback));
    notification->setHintValue(QStringLiteral("x-tuvo-visibility"), QStringLiteral("public"));
    notification->setUrgency(2);
    notification->setIsTransient(true);
    notification->setAppIcon(QString::fromLatin1(look.appIcon));
    notification->setAppName(notificationAppName());
    // The lambda needs the notification for its id, so the object stays allocated until then;
    // deleteLater is used because it is still emitting.
    connect(notification, &Notification::closed, this, [this, notification](uint reason) {
        onNotificationClosed(notification->replacesId(), reason);
        notification->deleteLater();
    });
    notification->publish();
    // The id is read after publish, because the notification service assigns it then.
    m_active.append({kind, notification->replacesId()});
}
