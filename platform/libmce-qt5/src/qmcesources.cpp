/*
 * Turns lists of D-Bus arguments into typed, signalled state on small QObject sources. Each take()
 * reads its arguments through first() or indexOf() and returns false, fields untouched, for a
 * value it does not know. A known value goes through store(), which signals when the field
 * changes. Where the value is text, its position in the method's list is what counts, so the order
 * of those lists carries meaning.
 */
#include "qmce/qmcesources.h"

#include <QDBusVariant>
#include <QStringList>

namespace {

/// The first argument, unwrapped when the service answered it as a variant.
QVariant first(const QVariantList &arguments)
{
    // For an empty list value(0) gives an invalid QVariant, so missing arguments fail the callers'
    // checks like any other unknown value.
    const QVariant value = arguments.value(0);
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

/// The position of the first argument's text among `names`, -1 for none of them or no text.
int indexOf(const QVariantList &arguments, const QStringList &names)
{
    const QVariant value = first(arguments);
    // The type is tested first because toString() would also turn a number or a bool into text.
    if (value.userType() != QMetaType::QString)
        return -1;
    return names.indexOf(value.toString());
}

/// Stores `value` and signals a change; the source took a value either way.
template <typename Source, typename T>
bool store(Source *source, T &field, T value, void (Source::*changed)())
{
    // T is deduced from field and value alike, so their types must match. The field is written
    // before the signal, so a slot reads the new value.
    if (field != value) {
        field = value;
        emit(source->*changed)();
    }
    return true;
}

} // namespace

QMceChargerType::QMceChargerType(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("charger_type_ind"), QStringLiteral("get_charger_type"));
}

bool QMceChargerType::take(const QVariantList &arguments)
{
    // Positions start at 0: "none" gives 0, "dcp" 2 and "other" 6. A text inserted in the middle
    // would renumber those after it.
    static const QStringList names{"none", "usb", "dcp", "hvdcp", "cdp", "wireless", "other"};
    const int type = indexOf(arguments, names);
    return type >= 0 && store(this, m_type, type, &QMceChargerType::typeChanged);
}

QMceChargerState::QMceChargerState(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("charger_state_ind"), QStringLiteral("get_charger_state"));
}

bool QMceChargerState::take(const QVariantList &arguments)
{
    const int state = indexOf(arguments, {QStringLiteral("off"), QStringLiteral("on")});
    // The test for -1 comes first, since state == 1 alone would take an unknown text for "off".
    return state >= 0 && store(this, m_charging, state == 1, &QMceChargerState::chargingChanged);
}

QMceBatteryStatus::QMceBatteryStatus(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("battery_status_ind"), QStringLiteral("get_battery_status"));
}

bool QMceBatteryStatus::take(const QVariantList &arguments)
{
    static const QStringList names{"empty", "low", "ok", "full"};
    const int status = indexOf(arguments, names);
    return status >= 0 && store(this, m_status, status, &QMceBatteryStatus::statusChanged);
}

QMceBatteryLevel::QMceBatteryLevel(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("battery_level_ind"), QStringLiteral("get_battery_level"));
}

bool QMceBatteryLevel::take(const QVariantList &arguments)
{
    const QVariant value = first(arguments);
    bool ok = false;
    const int percent = value.toInt(&ok);
    // toInt() would accept the text "50" as 50, so strings are refused by type. 0 and 100 are both
    // in range; 101 is refused, not clamped.
    if (value.userType() == QMetaType::QString || !ok || percent < 0 || percent > 100)
        return false;
    return store(this, m_percent, percent, &QMceBatteryLevel::percentChanged);
}

QMcePowerSaveMode::QMcePowerSaveMode(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("psm_state_ind"), QStringLiteral("get_psm_state"));
}

bool QMcePowerSaveMode::take(const QVariantList &arguments)
{
    const QVariant value = first(arguments);
    return value.userType() == QMetaType::Bool &&
           store(this, m_active, value.toBool(), &QMcePowerSaveMode::activeChanged);
}

QMceDisplay::QMceDisplay(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("display_status_ind"), QStringLiteral("get_display_status"));
}

bool QMceDisplay::take(const QVariantList &arguments)
{
    const int state = indexOf(arguments, {QStringLiteral("off"), QStringLiteral("dimmed"), QStringLiteral("on")});
    return state >= 0 && store(this, m_state, state, &QMceDisplay::stateChanged);
}

QMceTkLock::QMceTkLock(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("tklock_mode_ind"), QStringLiteral("get_tklock_mode"));
}

bool QMceTkLock::take(const QVariantList &arguments)
{
    const int mode = indexOf(arguments, {QStringLiteral("unlocked"), QStringLiteral("locked")});
    return mode >= 0 && store(this, m_locked, mode == 1, &QMceTkLock::lockedChanged);
}

QMceCallState::QMceCallState(QObject *parent)
    : QMceObject(parent)
{
    follow(QStringLiteral("sig_call_state_ind"), QStringLiteral("get_call_state"));
}

bool QMceCallState::take(const QVariantList &arguments)
{
    static const QStringList states{"none", "ringing", "active", "service"};
    static const QStringList types{"normal", "emergency"};
    const int state = indexOf(arguments, states);
    // mid(1) drops the first argument, so indexOf() looks at the second. With one argument the
    // rest is empty and the position is -1.
    const int type = indexOf(arguments.mid(1), types);
    if (state < 0 || type < 0)
        return false;
    // Both texts are known by now, so a half-known answer changes neither field.
    store(this, m_state, state, &QMceCallState::stateChanged);
    return store(this, m_type, type, &QMceCallState::typeChanged);
}
