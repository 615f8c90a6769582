/*
 * Holds the state behind the login-curfew method: the clock, and the timers that bring on the next
 * evaluation. checkUserLocked computes a result code, updateUserLocked also stores it and acts on
 * it, and the setters call one of the two after a change.
 */
#pragma once

#include "methodlogincurfew.h"
#include "settingslogincurfew.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSharedPointer>
#include <QTime>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcLoginCurfew)

class MethodLoginCurfewPrivate : public QObject {
    Q_OBJECT
public:
    using ResultCode = SettingsLoginCurfew::ResultCode;

    MethodLoginCurfewPrivate(MethodLoginCurfew *q, MethodLoginCurfew::Clock clock);

    int checkUserLocked(uint uid);
    void updateUserLocked(uint uid);
    quint32 getTempLockTimeout(uint uid) const;

    QVariant setTtl(uint uid, const QVariant &value);
    QVariant setStringOption(uint uid, const QString &key, const QVariant &value);
    QVariant setLoginLocked(uint uid, const QVariant &value);
    QVariant setTempLockTimeout(uint uid, const QVariant &value);
    QVariant setLoginLockedTill(uint uid, const QVariant &value);

    QDateTime now() const { return m_clock(); }

    /* Keyed by user id. An entry may hold a timer that was stopped or has fired, so its presence
       does not mean that a boundary is pending. */
    QHash<uint, QSharedPointer<QTimer>> scheduleTimeTimers;
    QHash<uint, QSharedPointer<QTimer>> scheduleDayTimers;

private:
    int checkLoginDays(uint uid, const QString &days, const QDateTime &now);
    int checkLoginTime(uint uid, const QString &window, const QDateTime &now);
    QSharedPointer<QTimer> setLockTimer(const QTime &start, const QTime &end, uint uid, const QDateTime &now);

    /* The owner, through which options are read and written; it deletes this object. */
    MethodLoginCurfew *q;
    MethodLoginCurfew::Clock m_clock;
};
