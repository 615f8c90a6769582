// One user's login-curfew options for a settings user interface. Reads and writes go to the
// authentication daemon's "logincurfew" method; a property changes only when the daemon reports
// the change back.
#pragma once

#include <QObject>
#include <QString>

class SettingsLoginCurfewPrivate;

class Q_DECL_EXPORT SettingsLoginCurfew : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(QString timeToLive READ timeToLive WRITE setTimeToLive NOTIFY timeToLiveChanged)
    Q_PROPERTY(
        QString loginScheduleDays READ loginScheduleDays WRITE setLoginScheduleDays NOTIFY loginScheduleDaysChanged)
    Q_PROPERTY(
        QString loginScheduleTime READ loginScheduleTime WRITE setLoginScheduleTime NOTIFY loginScheduleTimeChanged)
    Q_PROPERTY(bool loginLocked READ loginLocked WRITE setLoginLocked NOTIFY loginLockedChanged)
    Q_PROPERTY(qlonglong loginLockedTill READ loginLockedTill NOTIFY loginLockedTillChanged)
    Q_PROPERTY(int loginLockReason READ loginLockReason NOTIFY loginLockReasonChanged)
    Q_PROPERTY(bool workingHoursSet READ workingHoursSet NOTIFY workingHoursSetChanged)
    Q_PROPERTY(uint tempLockTimeout READ tempLockTimeout NOTIFY tempLockTimeoutChanged)
public:
    enum InputRequest { WaitPlease = 0 };
    Q_ENUM(InputRequest)

    enum ResultCode {
        // Numbers of the method's "user-locked" option, which loginLockReason passes on as a plain
        // int. They must stay equal to the method's codes: a stored 7 reads as TimeLocked.
        Success = 0,
        TtlBadSyntax = 1,
        TtlExpired = 2,
        DayUnknown = 3,
        DayLocked = 4,
        TimeBadRange = 5,
        TimeBadSyntax = 6,
        TimeLocked = 7,
        UserLocked = 8,
        UserTempLocked = 9,
    };
    Q_ENUM(ResultCode)

    explicit SettingsLoginCurfew(QObject *parent = nullptr);
    ~SettingsLoginCurfew() override;

    uint uid() const;
    // Loads the user's options before it returns, with seven calls to the daemon, so the getters
    // are ready at once. Setting the same uid again makes no calls and emits no uidChanged.
    void setUid(uint uid);
    QString timeToLive() const;
    // A refused value causes no change here: after "2031.13.01" the getter still gives "unlimited"
    // if that was the value before.
    void setTimeToLive(const QString &value);
    QString loginScheduleDays() const;
    void setLoginScheduleDays(const QString &value);
    QString loginScheduleTime() const;
    void setLoginScheduleTime(const QString &value);
    bool loginLocked() const;
    void setLoginLocked(bool value);
    // End of the temporary lock in seconds since the epoch, 0 when none is set; with a timeout of
    // 900 it is the start plus 900.
    qlonglong loginLockedTill() const;
    int loginLockReason() const;
    // Derived from days and window, not an option of its own: leaving out "Su" is enough to make
    // it true even with the window "00:00-00:00".
    bool workingHoursSet() const;
    uint tempLockTimeout() const;

Q_SIGNALS:
    void uidChanged();
    void timeToLiveChanged();
    void loginScheduleDaysChanged();
    void loginScheduleTimeChanged();
    void loginLockedChanged();
    void loginLockedTillChanged();
    void loginLockReasonChanged();
    void workingHoursSetChanged();
    void tempLockTimeoutChanged();
    void valueChangedFailed(uint uid, const QString &key);

private:
    friend class SettingsLoginCurfewPrivate;
    SettingsLoginCurfewPrivate *d;
};
