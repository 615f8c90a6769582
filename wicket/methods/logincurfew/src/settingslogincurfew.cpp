/*
 * Mirrors the login-curfew options of one user in local fields with change signals. setUid picks
 * the user and fetches the options; later changes come in through handleOptionChanged. Both use
 * one table of update functions, which convert a value, store it and signal a difference. The
 * setters only send a value out through setOption. workingHoursSet is no option of its own but is
 * derived from the schedule fields.
 */
#include "settingslogincurfew.h"
#include "settingslogincurfew_p.h"

#include "logincurfewkeys.h"

namespace {

// Stores value in field and emits signal when it differs; true when it changed.
template <typename T>
bool assign(T &field, const T &value, SettingsLoginCurfew *q, void (SettingsLoginCurfew::*signal)())
{
    // Field and value share the type T, so callers must convert the QVariant to the field's exact
    // type.
    if (field == value)
        return false;
    // Set before the signal, so that a slot calling the getter finds the new value.
    field = value;
    Q_EMIT(q->*signal)();
    return true;
}

} // namespace

SettingsLoginCurfewPrivate::SettingsLoginCurfewPrivate(SettingsLoginCurfew *q)
    : FactorSettingsBase(q, QStringLiteral("logincurfew"))
    , q(q)
{
}

// setUid walks this table too, so an option without an entry is neither loaded nor followed.
const QHash<QString, SettingsLoginCurfewPrivate::Update> &SettingsLoginCurfewPrivate::updates()
{
    static const QHash<QString, Update> table{
        {LoginCurfewKeys::Ttl, &SettingsLoginCurfewPrivate::updateTimeToLive},
        {LoginCurfewKeys::Days, &SettingsLoginCurfewPrivate::updateLoginScheduleDays},
        {LoginCurfewKeys::Time, &SettingsLoginCurfewPrivate::updateLoginScheduleTime},
        {LoginCurfewKeys::Locked, &SettingsLoginCurfewPrivate::updateLoginLocked},
        {LoginCurfewKeys::TempLocked, &SettingsLoginCurfewPrivate::updateLoginLockedTill},
        {LoginCurfewKeys::UserLocked, &SettingsLoginCurfewPrivate::updateUserLocked},
        {LoginCurfewKeys::TempTimeout, &SettingsLoginCurfewPrivate::updateTempLockTimeout},
    };
    return table;
}

void SettingsLoginCurfewPrivate::handleOptionChanged(uint changedUid, const QString &key, const QVariant &value)
{
    // Another user's change would overwrite the fields of the user shown.
    if (changedUid != uid)
        return;
    // For a key outside the table value() gives a null member pointer, and the change is ignored.
    const auto update = updates().value(key);
    if (update)
        (this->*update)(value);
}

void SettingsLoginCurfewPrivate::updateTimeToLive(const QVariant &value)
{
    if (assign(timeToLive, value.toString(), q, &SettingsLoginCurfew::timeToLiveChanged))
        updateWorkingHoursSet();
}

void SettingsLoginCurfewPrivate::updateLoginScheduleDays(const QVariant &value)
{
    if (assign(loginScheduleDays, value.toString(), q, &SettingsLoginCurfew::loginScheduleDaysChanged))
        updateWorkingHoursSet();
}

void SettingsLoginCurfewPrivate::updateLoginScheduleTime(const QVariant &value)
{
    if (assign(loginScheduleTime, value.toString(), q, &SettingsLoginCurfew::loginScheduleTimeChanged))
        updateWorkingHoursSet();
}

void SettingsLoginCurfewPrivate::updateLoginLocked(const QVariant &value)
{
    if (assign(loginLocked, value.toBool(), q, &SettingsLoginCurfew::loginLockedChanged))
        updateWorkingHoursSet();
}

void SettingsLoginCurfewPrivate::updateLoginLockedTill(const QVariant &value)
{
    if (assign(loginLockedTill, value.toLongLong(), q, &SettingsLoginCurfew::loginLockedTillChanged))
        updateWorkingHoursSet();
}

void SettingsLoginCurfewPrivate::updateUserLocked(const QVariant &value)
{
    // The derived flag needs no refresh here, as it reads only the schedule fields.
    assign(loginLockReason, value.toInt(), q, &SettingsLoginCurfew::loginLockReasonChanged);
}

void SettingsLoginCurfewPrivate::updateTempLockTimeout(const QVariant &value)
{
    assign(tempLockTimeout, value.toUInt(), q, &SettingsLoginCurfew::tempLockTimeoutChanged);
}

void SettingsLoginCurfewPrivate::updateWorkingHoursSet()
{
    // True for a window other than 00:00-00:00 or for at least one missing weekday:
    // "Mo,Tu,We,Th,Fr" lacks Sa and is enough by itself. An empty window counts as no limit, but
    // an empty day list counts as restricted.
    bool restricted = !loginScheduleTime.isEmpty() && loginScheduleTime != QLatin1String("00:00-00:00");
    for (const char *day : {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"})
        restricted = restricted || !loginScheduleDays.contains(QLatin1String(day));
    assign(workingHoursSet, restricted, q, &SettingsLoginCurfew::workingHoursSetChanged);
}

SettingsLoginCurfew::SettingsLoginCurfew(QObject *parent)
    : QObject(parent)
    , d(new SettingsLoginCurfewPrivate(this))
{
}

SettingsLoginCurfew::~SettingsLoginCurfew()
{
    delete d;
}

uint SettingsLoginCurfew::uid() const
{
    return d->uid;
}

void SettingsLoginCurfew::setUid(uint uid)
{
    if (uid == d->uid)
        return;
    // Must precede the loop, since handleOptionChanged drops values for any other uid. Slots run
    // directly by uidChanged still see the former fields.
    d->uid = uid;
    Q_EMIT uidChanged();
    // With uid 0 nothing is fetched and the fields keep what they held.
    if (uid == 0)
        return;
    const auto &table = SettingsLoginCurfewPrivate::updates();
    // The hash gives no fixed order; workingHoursSet still ends up right because it is computed
    // again after each schedule field that changes.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        d->handleOptionChanged(uid, it.key(), d->getOption(uid, it.key()));
}

QString SettingsLoginCurfew::timeToLive() const
{
    return d->timeToLive;
}

void SettingsLoginCurfew::setTimeToLive(const QString &value)
{
    // The field is not touched here but in updateTimeToLive, once a change is reported for this
    // uid, so a read straight after may still give the old value. The other setters work the same
    // way.
    d->setOption(d->uid, LoginCurfewKeys::Ttl, value);
}

QString SettingsLoginCurfew::loginScheduleDays() const
{
    return d->loginScheduleDays;
}

void SettingsLoginCurfew::setLoginScheduleDays(const QString &value)
{
    d->setOption(d->uid, LoginCurfewKeys::Days, value);
}

QString SettingsLoginCurfew::loginScheduleTime() const
{
    return d->loginScheduleTime;
}

void SettingsLoginCurfew::setLoginScheduleTime(const QString &value)
{
    d->setOption(d->uid, LoginCurfewKeys::Time, value);
}

bool SettingsLoginCurfew::loginLocked() const
{
    return d->loginLocked;
}

void SettingsLoginCurfew::setLoginLocked(bool value)
{
    d->setOption(d->uid, LoginCurfewKeys::Locked, value);
}

qlonglong SettingsLoginCurfew::loginLockedTill() const
{
    // The end of the temporary lock in seconds since the epoch, as the method stores it, or 0 for
    // none.
    return d->loginLockedTill;
}

int SettingsLoginCurfew::loginLockReason() const
{
    // The code that the method last stored under UserLocked, one of ResultCode.
    return d->loginLockReason;
}

bool SettingsLoginCurfew::workingHoursSet() const
{
    return d->workingHoursSet;
}

uint SettingsLoginCurfew::tempLockTimeout() const
{
    return d->tempLockTimeout;
}
