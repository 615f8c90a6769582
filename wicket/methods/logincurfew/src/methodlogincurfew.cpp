/*
 * Decides whether a user may log in now, from options kept by user id: a permanent lock, a
 * temporary lock, a last day, a set of weekdays and a daily window. authenticate takes a code from
 * checkUserLocked and reports it. Changing an option mostly goes through updateUserLocked, which
 * also stores the code and calls succeed or restartAuth. The weekday and window checks arm
 * one-shot timers for the next boundary; a timeout runs updateUserLocked again, and so the timers
 * renew themselves as long as the evaluation gets that far.
 */
#include "methodlogincurfew.h"
#include "methodlogincurfew_p.h"

#include "logincurfewkeys.h"

#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcLoginCurfew, "wicketd.method.logincurfew", QtWarningMsg)

namespace {

const QString Unlimited = QStringLiteral("unlimited");
const QString DateFormat = QStringLiteral("yyyy.MM.dd");
constexpr qint64 DayMs = 86400000;

// These values restrict nothing: no last day, all seven weekdays, and the window that
// checkLoginTime takes as no limit. The 900 is in seconds and matters once a temporary lock is
// requested.
const QVariantMap &defaults()
{
    static const QVariantMap values{
        {LoginCurfewKeys::Ttl, Unlimited},
        {LoginCurfewKeys::Days, QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su")},
        {LoginCurfewKeys::Time, QStringLiteral("00:00-00:00")},
        {LoginCurfewKeys::Locked, false},
        {LoginCurfewKeys::TempTimeout, 900},
        {LoginCurfewKeys::TempLocked, 0},
        {LoginCurfewKeys::UserLocked, 0},
    };
    return values;
}

bool isText(const QVariant &value)
{
    return value.userType() == QMetaType::QString;
}

// Milliseconds from now to the next local wall-clock occurrence of time, today or tomorrow.
qint64 msecsToNext(const QDateTime &now, const QTime &time)
{
    // At 10:00, a time of 18:00 is 8 hours off. 09:00 has passed and 10:00 gives 0, so both move
    // to tomorrow: 23 and 24 hours on a day without a clock change.
    qint64 delay = now.msecsTo(QDateTime(now.date(), time));
    if (delay <= 0)
        delay = now.msecsTo(QDateTime(now.date().addDays(1), time));
    // msecsTo returns 0 when either side is invalid. The added day keeps the delay positive; a
    // zero interval would fire at once and arm the next timer the same way.
    if (delay <= 0)
        delay += DayMs;
    return delay;
}

} // namespace

// Being a QObject child of q is only a fallback for ownership, since q's destructor deletes this
// object itself.
MethodLoginCurfewPrivate::MethodLoginCurfewPrivate(MethodLoginCurfew *q, MethodLoginCurfew::Clock clock)
    : QObject(q)
    , q(q)
    , m_clock(std::move(clock))
{
}

quint32 MethodLoginCurfewPrivate::getTempLockTimeout(uint uid) const
{
    return q->getOptionInternal(uid, LoginCurfewKeys::TempTimeout).toUInt();
}

// The first check that fails gives the code, so the order of the checks ranks the reasons. A
// refusal ahead of the weekday or window check leaves that check's timer as it was. The signal
// goes out on each call, whether or not anything changed.
int MethodLoginCurfewPrivate::checkUserLocked(uint uid)
{
    // One reading serves all the checks; with two, a call around midnight could take the weekday
    // from one day and the time from the next.
    const QDateTime current = now();
    Q_EMIT q->canSwitchToUserChanged(uid);

    if (q->getOptionInternal(uid, LoginCurfewKeys::Locked).toBool())
        return SettingsLoginCurfew::UserLocked;

    // Seconds since the epoch, 0 for no lock. With 1900 stored, second 1899 is refused and 1900
    // passes, the same boundary as in canSwitchToUser.
    const qint64 lockedTill = q->getOptionInternal(uid, LoginCurfewKeys::TempLocked).toLongLong();
    if (lockedTill != 0 && current.toSecsSinceEpoch() < lockedTill)
        return SettingsLoginCurfew::UserTempLocked;

    const QString ttl = q->getOptionInternal(uid, LoginCurfewKeys::Ttl).toString();
    if (!ttl.isEmpty() && ttl != Unlimited) {
        const QDate last = QDate::fromString(ttl, DateFormat);
        if (!last.isValid()) {
            qCWarning(lcLoginCurfew) << "checkLoginTTL"
                                     << "time to live bad syntax" << ttl;
            return SettingsLoginCurfew::TtlBadSyntax;
        }
        // The last day counts in full: 2030.05.10 passes all through 10 May and fails from 11 May.
        if (last < current.date()) {
            qCWarning(lcLoginCurfew) << "checkLoginTTL"
                                     << "user login expired (time to live)" << ttl;
            return SettingsLoginCurfew::TtlExpired;
        }
    }

    const int days = checkLoginDays(uid, q->getOptionInternal(uid, LoginCurfewKeys::Days).toString(), current);
    if (days != SettingsLoginCurfew::Success)
        return days;
    return checkLoginTime(uid, q->getOptionInternal(uid, LoginCurfewKeys::Time).toString(), current);
}

int MethodLoginCurfewPrivate::checkLoginDays(uint uid, const QString &days, const QDateTime &now)
{
    // The null string at index 0 lines the tags up with dayOfWeek, which runs from 1 for Monday to
    // 7 for Sunday and is 0 for an invalid date. That 0 leads to DayUnknown below.
    static const QStringList tags{QString(),
                                  QStringLiteral("Mo"),
                                  QStringLiteral("Tu"),
                                  QStringLiteral("We"),
                                  QStringLiteral("Th"),
                                  QStringLiteral("Fr"),
                                  QStringLiteral("Sa"),
                                  QStringLiteral("Su")};
    const QString today = tags.value(now.date().dayOfWeek());
    if (today.isNull()) {
        qCWarning(lcLoginCurfew) << "checkLoginDays"
                                 << "cannot determine day of week" << days;
        return SettingsLoginCurfew::DayUnknown;
    }

    bool allDays = true;
    // One missing weekday is enough to need a new evaluation at midnight. Passing the present time
    // as the other boundary puts it a full day away, so midnight wins: at 22:00 it is 24 hours
    // against 2. The insert releases the user's former timer.
    for (int day = 1; day <= 7; ++day) {
        if (days.lastIndexOf(tags.at(day)) < 0) {
            scheduleDayTimers.insert(uid, setLockTimer(now.time(), QTime(0, 0), uid, now));
            allDays = false;
            break;
        }
    }
    if (allDays) {
        // Without a missing day a timer left from an earlier list has no purpose. The pointer is
        // null for a user who never had one.
        const auto timer = scheduleDayTimers.value(uid);
        if (timer && timer->isActive())
            timer->stop();
    }

    if (days.lastIndexOf(today) < 0) {
        qCWarning(lcLoginCurfew) << "checkLoginDays"
                                 << "login blocked by schedule day of week" << days;
        return SettingsLoginCurfew::DayLocked;
    }
    return SettingsLoginCurfew::Success;
}

int MethodLoginCurfewPrivate::checkLoginTime(uint uid, const QString &window, const QDateTime &now)
{
    // Stopped before parsing, because the returns for a malformed or unlimited window arm no new
    // timer and the old one would still fire at a boundary of the former window.
    const auto running = scheduleTimeTimers.value(uid);
    if (running && running->isActive())
        running->stop();

    const QStringList parts = window.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        qCWarning(lcLoginCurfew) << "parseLoginTime"
                                 << "sched time range bad syntax:" << parts;
        return SettingsLoginCurfew::TimeBadRange;
    }
    const QTime start = QTime::fromString(parts.at(0), QStringLiteral("hh:mm"));
    const QTime end = QTime::fromString(parts.at(1), QStringLiteral("hh:mm"));
    if (!start.isValid() || !end.isValid()) {
        qCWarning(lcLoginCurfew) << "parseLoginTime"
                                 << "sched times is not valid" << parts;
        return SettingsLoginCurfew::TimeBadSyntax;
    }
    const QTime midnight(0, 0);
    if (start == midnight && end == midnight)
        return SettingsLoginCurfew::Success;

    // Armed outside the window too, so that the user is evaluated again when it opens.
    scheduleTimeTimers.insert(uid, setLockTimer(start, end, uid, now));

    const QTime time = now.time();
    // Both ends belong to the window: 09:00-18:00 admits 18:00:00 and refuses 18:00:01.
    if (start < end)
        return (start <= time && time <= end) ? SettingsLoginCurfew::Success : SettingsLoginCurfew::TimeLocked;
    // A start later than the end spans midnight: 22:00-06:00 admits 23:00 and 05:00 and refuses
    // 12:00.
    if (start > end)
        return (end < time && time < start) ? SettingsLoginCurfew::TimeLocked : SettingsLoginCurfew::Success;
    // Equal ends other than midnight leave no window: 09:00-09:00 refuses the whole day.
    return SettingsLoginCurfew::TimeLocked;
}

// Returns a running timer for the nearer of the two boundaries. With 09:00-18:00 at 10:00 they are
// 23 and 8 hours off, so it runs 8 hours. The caller must keep the pointer, as dropping the last
// one stops the timer.
QSharedPointer<QTimer> MethodLoginCurfewPrivate::setLockTimer(const QTime &start, const QTime &end, uint uid,
                                                              const QDateTime &now)
{
    // A timer may be replaced from its own timeout, so it is released through the event loop.
    QSharedPointer<QTimer> timer(new QTimer(this), [](QTimer *t) {
        t->stop();
        t->deleteLater();
    });
    const qint64 toStart = msecsToNext(now, start);
    const qint64 toEnd = msecsToNext(now, end);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5% early, long before a boundary hours away.
    timer->setTimerType(Qt::PreciseTimer);
    // The delay is about a day at most, some 86,400,000 ms, which fits an int.
    timer->setInterval(static_cast<int>(std::min(toStart, toEnd)));
    connect(timer.data(), &QTimer::timeout, this, [this, uid] { updateUserLocked(uid); });
    timer->start();
    return timer;
}

// The code is stored before succeed or restartAuth, so whatever they set off finds the new result
// in the option.
void MethodLoginCurfewPrivate::updateUserLocked(uint uid)
{
    const int code = checkUserLocked(uid);
    q->setOptionInternal(uid, LoginCurfewKeys::UserLocked, code);
    if (code == SettingsLoginCurfew::Success)
        q->succeed();
    else
        q->restartAuth(uid);
}

// Returns the value when it is accepted or already stored, and an invalid QVariant when it is
// refused, as for 2030.02.30, which is no date. An unchanged value causes neither a write nor an
// evaluation.
QVariant MethodLoginCurfewPrivate::setTtl(uint uid, const QVariant &value)
{
    if (!isText(value))
        return QVariant();
    const QString text = value.toString();
    if (text == q->getOptionInternal(uid, LoginCurfewKeys::Ttl).toString())
        return value;
    if (text != Unlimited && !QDate::fromString(text, DateFormat).isValid())
        return QVariant();
    q->setOptionInternal(uid, LoginCurfewKeys::Ttl, text);
    updateUserLocked(uid);
    return value;
}

// Checks the type but not the format, which is judged at evaluation: a window of "0900" is stored,
// and checkLoginTime answers it with TimeBadRange.
QVariant MethodLoginCurfewPrivate::setStringOption(uint uid, const QString &key, const QVariant &value)
{
    if (!isText(value))
        return QVariant();
    if (value.toString() != q->getOptionInternal(uid, key).toString()) {
        q->setOptionInternal(uid, key, value.toString());
        updateUserLocked(uid);
    }
    return value;
}

QVariant MethodLoginCurfewPrivate::setLoginLocked(uint uid, const QVariant &value)
{
    if (value.userType() != QMetaType::Bool && !isText(value))
        return QVariant();
    if (value.toBool() != q->getOptionInternal(uid, LoginCurfewKeys::Locked).toBool()) {
        // Kept as it came, bool or text, so readers must convert with toBool, which takes "false",
        // "0" and empty text as false.
        q->setOptionInternal(uid, LoginCurfewKeys::Locked, value);
        updateUserLocked(uid);
    }
    return value;
}

QVariant MethodLoginCurfewPrivate::setTempLockTimeout(uint uid, const QVariant &value)
{
    // A signed int is refused: callers must pass an unsigned value or text. Text that is no number
    // converts to 0.
    if (value.userType() != QMetaType::UInt && !isText(value))
        return QVariant();
    const quint32 timeout = value.toUInt();
    if (timeout != getTempLockTimeout(uid)) {
        q->setOptionInternal(uid, LoginCurfewKeys::TempTimeout, timeout);
        updateUserLocked(uid);
    }
    return value;
}

// A nonzero request acts as a switch; its size does not set the length of the lock. With a timeout
// of 900, a request of 5 at second 1000 stores 1900, and a request of 0 stores 0 and so lifts the
// lock. Returns the stored end, or false for a refused type.
QVariant MethodLoginCurfewPrivate::setLoginLockedTill(uint uid, const QVariant &value)
{
    if (value.userType() != QMetaType::UInt && !isText(value))
        return QVariant(false);
    const quint32 requested = value.toUInt();
    const quint32 timeout = getTempLockTimeout(uid);
    qint64 end = 0;
    if (requested != 0 && (requested == 4294967295U || timeout != 0))
        end = now().toSecsSinceEpoch() + timeout;
    q->setOptionInternal(uid, LoginCurfewKeys::TempLocked, end);
    // Called for its signal and timers; the code is dropped, so UserLocked is not rewritten here.
    checkUserLocked(uid);
    return QVariant(end);
}

MethodLoginCurfew::MethodLoginCurfew(QObject *parent)
    : MethodLoginCurfew([] { return QDateTime::currentDateTime(); }, parent)
{
}

MethodLoginCurfew::MethodLoginCurfew(Clock clock, QObject *parent)
    : WicketPluginInterface(QStringLiteral("logincurfew"), parent)
    , d(new MethodLoginCurfewPrivate(this, std::move(clock)))
{
}

MethodLoginCurfew::~MethodLoginCurfew()
{
    // Deleted here, while q is still a whole MethodLoginCurfew, and not later by the QObject base
    // as a leftover child.
    delete d;
}

QString MethodLoginCurfew::name() const
{
    return QStringLiteral("logincurfew");
}

QVariantMap MethodLoginCurfew::defaultOptions(uint uid) const
{
    return uid == 0 ? QVariantMap() : defaults();
}

QVariant MethodLoginCurfew::getOption(uint uid, const QString &key)
{
    // Reading this key has side effects: it evaluates afresh, stores the code and calls succeed or
    // restartAuth.
    if (key == LoginCurfewKeys::UserLocked)
        d->updateUserLocked(uid);
    const QVariant value = getOptionInternal(uid, key);
    // checkUserLocked also takes an empty last day as unlimited.
    if (key == LoginCurfewKeys::Ttl && value.toString().isEmpty())
        return Unlimited;
    return value;
}

QVariant MethodLoginCurfew::setOption(uint uid, const QString &key, const QVariant &value)
{
    if (key == LoginCurfewKeys::Ttl)
        return d->setTtl(uid, value);
    if (key == LoginCurfewKeys::Days || key == LoginCurfewKeys::Time)
        return d->setStringOption(uid, key, value);
    if (key == LoginCurfewKeys::Locked)
        return d->setLoginLocked(uid, value);
    if (key == LoginCurfewKeys::TempTimeout)
        return d->setTempLockTimeout(uid, value);
    if (key == LoginCurfewKeys::TempLocked)
        return d->setLoginLockedTill(uid, value);
    // Reached for unknown keys and for UserLocked, which is a computed result and cannot be set
    // from outside.
    return QVariant();
}

ValidationScope MethodLoginCurfew::getOptionsValidations(uint uid) const
{
    if (uid == 0)
        return ValidationScope();
    return ValidationScope(
        {{7,
          {LoginCurfewKeys::Ttl, LoginCurfewKeys::Days, LoginCurfewKeys::Time, LoginCurfewKeys::Locked,
           LoginCurfewKeys::TempLocked, LoginCurfewKeys::TempTimeout, LoginCurfewKeys::UserLocked}}});
}

AuthUiPages MethodLoginCurfew::pages() const
{
    static const AuthUiPages names{QStringLiteral("MethodLoginCurfew"), QStringLiteral("PreMethodLoginCurfew"),
                                   QStringLiteral("LoginCurfewInfo")};
    return names;
}

int MethodLoginCurfew::types() const
{
    return 29;
}

QString MethodLoginCurfew::getErrorMessage(int code) const
{
    const QMetaEnum codes = QMetaEnum::fromType<SettingsLoginCurfew::ResultCode>();
    // Gives the enumerator's name; valueToKey returns null for an unknown code, which becomes a
    // null string.
    return QString::fromLatin1(codes.valueToKey(code));
}

bool MethodLoginCurfew::canSwitchToUser(uint uid)
{
    return d->now().toSecsSinceEpoch() >= getOptionInternal(uid, LoginCurfewKeys::TempLocked).toLongLong();
}

// Answers at once and leaves the stored UserLocked code untouched.
void MethodLoginCurfew::authenticate(uint uid, const QVariantMap &)
{
    const int code = d->checkUserLocked(uid);
    if (code == SettingsLoginCurfew::Success)
        succeed();
    else
        finish(false, LibWicketd::resultCodeParams(code));
}

// A lock with value 0 is permanent, one with another value is temporary, and an unlock clears both
// kinds.
void MethodLoginCurfew::handleUserLocked(uint uid, bool locked, const QString &, quint64 value)
{
    if (locked && value == 0) {
        setOption(uid, LoginCurfewKeys::Locked, true);
    } else if (locked) {
        setOption(uid, LoginCurfewKeys::TempLocked, static_cast<uint>(value));
    } else {
        setOption(uid, LoginCurfewKeys::Locked, false);
        // The U suffix matters: setLoginLockedTill refuses a plain int.
        setOption(uid, LoginCurfewKeys::TempLocked, 0U);
    }
}
