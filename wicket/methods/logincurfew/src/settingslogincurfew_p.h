/*
 * Holds one user's option values for the public object and takes in option reports.
 * handleOptionChanged gets user, key and value; updates() pairs option keys with the member
 * functions that take a new value.
 */
#pragma once

#include "settingslogincurfew.h"

#include <factor-settings-base.h>

class SettingsLoginCurfewPrivate : public FactorSettingsBase {
    Q_OBJECT
public:
    explicit SettingsLoginCurfewPrivate(SettingsLoginCurfew *q);

    void handleOptionChanged(uint uid, const QString &key, const QVariant &value) override;

    void updateTimeToLive(const QVariant &value);
    void updateLoginScheduleDays(const QVariant &value);
    void updateLoginScheduleTime(const QVariant &value);
    void updateLoginLocked(const QVariant &value);
    void updateLoginLockedTill(const QVariant &value);
    void updateUserLocked(const QVariant &value);
    void updateTempLockTimeout(const QVariant &value);
    /* Takes no value because the result comes from loginScheduleDays and loginScheduleTime, so
       both must be current before it runs. */
    void updateWorkingHoursSet();

    using Update = void (SettingsLoginCurfewPrivate::*)(const QVariant &);
    static const QHash<QString, Update> &updates();

    SettingsLoginCurfew *q;
    uint uid = 0;
    QString timeToLive;
    QString loginScheduleDays;
    QString loginScheduleTime;
    bool loginLocked = false;
    qlonglong loginLockedTill = 0;
    int loginLockReason = 0;
    bool workingHoursSet = false;
    uint tempLockTimeout = 0;
};
