// Stand-in for the authentication daemon's plug-in library: the interface that method plug-ins
// implement, the per-method option store they read and write, and the daemon services they call.
// Every call a method makes to the daemon is kept by LibWicketd::CallRecorder, in order.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtPlugin>

enum ValidationOption {
    ValidationNone = 0,
    ValidationRead = 1,
    ValidationWrite = 2,
    ValidationNotify = 4,
};

// Which keys of a method each kind of access applies to, keyed by ValidationOption flag values.
class ValidationScope {
public:
    ValidationScope() = default;
    explicit ValidationScope(const QHash<int, QStringList> &scope)
        : m_scope(scope)
    {
    }
    QHash<int, QStringList> scope() const { return m_scope; }
    bool isEmpty() const { return m_scope.isEmpty(); }

private:
    QHash<int, QStringList> m_scope;
};

struct AuthUiPages {
    QString mainPage;
    QString prePage;
    QString infoPage;
};

namespace LibWicketd {

// What a method told the daemon: the service's name and its arguments.
struct RecordedCall {
    QString name;
    QVariantList args;
};

class CallRecorder {
public:
    static QList<RecordedCall> calls();
    static QStringList names();
    static void clear();
    static void record(const QString &name, const QVariantList &args);
};

// The daemon's per-method, per-uid option store. A key a user never set reads as the method's
// default for that uid.
class BaseHandler : public QObject {
    Q_OBJECT
public:
    explicit BaseHandler(const QString &methodName, QObject *parent = nullptr);
    ~BaseHandler() override;

    QVariant getOptionInternal(uint uid, const QString &key) const;
    void setOptionInternal(uint uid, const QString &key, const QVariant &value);
    // The stored values alone, without defaults (for the daemon and tests).
    QVariantMap storedOptions(uint uid) const;
    static void clearStore();

    void succeed();
    void finish(bool success, const QVariantMap &params);
    void restartAuth(uint uid);
    void inputRequested(const QVariantMap &request);
    void lockUser(uint uid, bool lock, const QString &reason, const QVariant &value);
    void optionChanged(uint uid, const QString &key, const QVariant &value, bool notifyAll);
    void logEvent(const QString &level, const QString &event, const QString &text);

Q_SIGNALS:
    void canSwitchToUserChanged(uint uid);
    // Mirrors every daemon service a method calls, for a host that acts on them.
    void daemonCalled(const QString &name, const QVariantList &args);

protected:
    virtual QVariantMap defaultsFor(uint uid) const = 0;

private:
    void record(const QString &name, const QVariantList &args);
    QString m_methodName;
};

QVariantMap resultCodeParams(int code);
QVariantMap inputRequestParams(const QVariantMap &request);
// The same for a method's input-request code.
QVariantMap inputRequestParams(int request);
// The login name of uid, or a null text when there is no such user.
QString userName(uint uid);
// Makes the file readable and writable by its owner alone, creating it when missing; false when
// that fails or the path is not a plain file with one link (a symbolic link is never followed).
bool restrictPermissions(const QString &path);

} // namespace LibWicketd

namespace LibLuks {
bool isDeviceActive();
// Test switch for isDeviceActive.
void setDeviceActive(bool active);
} // namespace LibLuks

class WicketPluginInterface : public LibWicketd::BaseHandler {
    Q_OBJECT
public:
    explicit WicketPluginInterface(const QString &methodName, QObject *parent = nullptr);
    ~WicketPluginInterface() override;

    virtual QString name() const;
    virtual QVariantMap defaultOptions(uint uid) const;
    virtual QVariant getOption(uint uid, const QString &key);
    virtual QVariant setOption(uint uid, const QString &key, const QVariant &value);
    virtual QVariant action(uint uid, const QString &name, const QVariantMap &params);
    virtual ValidationScope getOptionsValidations(uint uid) const;
    virtual ValidationScope getActionsValidations() const;
    virtual void handleUserRemovedInternal(uint uid);
    virtual void handleOptionChanged(uint uid, const QString &key, const QVariant &value);
    virtual void setNotificator(QObject *notificator);
    virtual AuthUiPages pages() const;
    virtual int types() const;
    virtual QString getErrorMessage(int code) const;
    virtual bool canSwitchToUser(uint uid);
    virtual void reset();
    virtual void authenticate(uint uid, const QVariantMap &params);
    virtual bool isAvailable(uint uid);
    virtual void changeAuthData(uint uid, const QVariantMap &params);
    virtual void handleUserSessionTriggered(uint uid, bool started, bool active);
    virtual void handleUserLocked(uint uid, bool locked, const QString &reason, quint64 value);
    virtual void handleTimeSettingsChanged(const QDateTime &time);
    virtual bool canHandleError() const;
    virtual void handleSetEnabled(uint uid, bool enabled);
    virtual bool hasAuthData(uint uid);
    // The secret that params carry, for the daemon's own checks.
    virtual QString getAuthData(const QVariantMap &params);
    // Counts a failed attempt; the method's result code for it.
    virtual int increaseAttempts(uint uid);
    virtual int getAttempts(uint uid);
    virtual void resetAttempts(uint uid);
    virtual bool needChangeNextTime(uint uid);
    virtual bool wasChosen(uint uid);

protected:
    QVariantMap defaultsFor(uint uid) const override { return defaultOptions(uid); }

private:
    QString m_name;
};

#define WicketPluginInterface_iid "ru.zyl.wicketplugin"
Q_DECLARE_INTERFACE(WicketPluginInterface, WicketPluginInterface_iid)
