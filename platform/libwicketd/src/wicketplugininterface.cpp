/*
 * Keeps recorded calls, options, attempt counters and the device flag in one process-wide
 * structure in memory, guarded by a single mutex. The daemon services of BaseHandler carry nothing
 * out themselves: they append to the call log and emit daemonCalled for a host to act on. Reading
 * an option looks in the store first and then asks the method for its defaults.
 * WicketPluginInterface supplies neutral behaviour for a method to override, plus working attempt
 * counters and the clean-up for a removed user.
 */
#include "libwicketd/wicketplugininterface.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Options and counters are filed under the method name, so two plug-in objects with the same name
// share them. The mutex is not recursive: code that holds it must not call another function here
// that locks it.
struct Shared {
    QMutex mutex;
    QList<LibWicketd::RecordedCall> calls;
    // method name -> uid -> key -> value
    QHash<QString, QHash<uint, QVariantMap>> store;
    QHash<QString, QHash<uint, int>> attempts;
    bool deviceActive = false;
};

Shared &shared()
{
    // Built on first use, which the language makes thread-safe, so it is ready even for calls made
    // during static initialization.
    static Shared instance;
    return instance;
}

} // namespace

namespace LibWicketd {

QList<RecordedCall> CallRecorder::calls()
{
    QMutexLocker lock(&shared().mutex);
    return shared().calls;
}

QStringList CallRecorder::names()
{
    QStringList result;
    // calls() returns a copy and has released the mutex by now, so the loop is not disturbed by
    // calls recorded meanwhile.
    for (const RecordedCall &call : calls())
        result << call.name;
    return result;
}

void CallRecorder::clear()
{
    QMutexLocker lock(&shared().mutex);
    shared().calls.clear();
}

void CallRecorder::record(const QString &name, const QVariantList &args)
{
    QMutexLocker lock(&shared().mutex);
    shared().calls.append({name, args});
}

BaseHandler::BaseHandler(const QString &methodName, QObject *parent)
    : QObject(parent)
    , m_methodName(methodName)
{
}

BaseHandler::~BaseHandler() = default;

// A stored value wins even when it is a null variant; only a key that is absent falls back to the
// default. The lookups use value(), which creates no entries for unknown methods or users.
QVariant BaseHandler::getOptionInternal(uint uid, const QString &key) const
{
    {
        QMutexLocker lock(&shared().mutex);
        const QVariantMap stored = shared().store.value(m_methodName).value(uid);
        const auto it = stored.constFind(key);
        if (it != stored.constEnd())
            return it.value();
    }
    // Runs after the inner block has released the mutex, because defaultsFor() is virtual and an
    // override that reads another option would otherwise deadlock.
    return defaultsFor(uid).value(key);
}

// Only stores the value. Telling the daemon of the change is a separate call to optionChanged().
void BaseHandler::setOptionInternal(uint uid, const QString &key, const QVariant &value)
{
    QMutexLocker lock(&shared().mutex);
    shared().store[m_methodName][uid].insert(key, value);
}

QVariantMap BaseHandler::storedOptions(uint uid) const
{
    QMutexLocker lock(&shared().mutex);
    return shared().store.value(m_methodName).value(uid);
}

// Drops options and attempt counters of all methods and users, but leaves the call log and the
// device flag as they are.
void BaseHandler::clearStore()
{
    QMutexLocker lock(&shared().mutex);
    shared().store.clear();
    shared().attempts.clear();
}

void BaseHandler::record(const QString &name, const QVariantList &args)
{
    // Logged before the signal, and with the mutex free again, so a slot can already find this
    // call in CallRecorder::calls().
    CallRecorder::record(name, args);
    Q_EMIT daemonCalled(name, args);
}

void BaseHandler::succeed()
{
    record(QStringLiteral("succeed"), {});
}

void BaseHandler::finish(bool success, const QVariantMap &params)
{
    record(QStringLiteral("finish"), {success, params});
}

void BaseHandler::restartAuth(uint uid)
{
    record(QStringLiteral("restartAuth"), {uid});
}

void BaseHandler::inputRequested(const QVariantMap &request)
{
    record(QStringLiteral("inputRequested"), {request});
}

void BaseHandler::lockUser(uint uid, bool lock, const QString &reason, const QVariant &value)
{
    record(QStringLiteral("lockUser"), {uid, lock, reason, value});
}

void BaseHandler::optionChanged(uint uid, const QString &key, const QVariant &value, bool notifyAll)
{
    record(QStringLiteral("optionChanged"), {uid, key, value, notifyAll});
}

void BaseHandler::logEvent(const QString &level, const QString &event, const QString &text)
{
    record(QStringLiteral("logEvent"), {level, event, text});
}

QVariantMap resultCodeParams(int code)
{
    return {{QStringLiteral("result-code"), code}};
}

QVariantMap inputRequestParams(const QVariantMap &request)
{
    return {{QStringLiteral("input-request-type"), request}};
}

QVariantMap inputRequestParams(int request)
{
    return {{QStringLiteral("input-request-type"), request}};
}

QString userName(uint uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown uid is not an error for getpwuid_r: it returns 0 and leaves found null, so both
    // have to be tested.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    // pw_name points into buffer, so the text is copied out before the buffer goes away.
    return QString::fromLocal8Bit(found->pw_name);
}

bool restrictPermissions(const QString &path)
{
    // O_NOFOLLOW makes the open fail on a symbolic link as the last path component, O_NONBLOCK
    // keeps it from waiting on a special file, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    struct stat info {};
    // Checks the open descriptor and not the path, so the file examined is the one changed below
    // even if the path is replaced meanwhile.
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    // The mode given to open() counts only for a new file. An existing one with mode 0644 becomes
    // 0600 here, while one with a second hard link is refused and keeps its mode.
    const bool done = plain && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return done;
}

} // namespace LibWicketd

namespace LibLuks {

bool isDeviceActive()
{
    QMutexLocker lock(&shared().mutex);
    return shared().deviceActive;
}

void setDeviceActive(bool active)
{
    QMutexLocker lock(&shared().mutex);
    shared().deviceActive = active;
}

} // namespace LibLuks

// The name goes to the base as well as to m_name, and the two must stay equal: the base files
// options under its own copy, and handleUserRemovedInternal() erases them by m_name.
WicketPluginInterface::WicketPluginInterface(const QString &methodName, QObject *parent)
    : LibWicketd::BaseHandler(methodName, parent)
    , m_name(methodName)
{
}

WicketPluginInterface::~WicketPluginInterface() = default;

QString WicketPluginInterface::name() const
{
    return m_name;
}

QVariantMap WicketPluginInterface::defaultOptions(uint) const
{
    return {};
}

QVariant WicketPluginInterface::getOption(uint uid, const QString &key)
{
    return getOptionInternal(uid, key);
}

// Accepts nothing by default: the value is dropped and an invalid variant returned. A method with
// writable options has to override this.
QVariant WicketPluginInterface::setOption(uint, const QString &, const QVariant &)
{
    return QVariant();
}

QVariant WicketPluginInterface::action(uint, const QString &, const QVariantMap &)
{
    return QVariant();
}

ValidationScope WicketPluginInterface::getOptionsValidations(uint) const
{
    return {};
}

ValidationScope WicketPluginInterface::getActionsValidations() const
{
    return {};
}

// Clears options and counter together, so a later user who gets the same uid starts with the
// defaults and no failed attempts. An override that skips this keeps both.
void WicketPluginInterface::handleUserRemovedInternal(uint uid)
{
    QMutexLocker lock(&shared().mutex);
    shared().store[m_name].remove(uid);
    shared().attempts[m_name].remove(uid);
}

void WicketPluginInterface::handleOptionChanged(uint, const QString &, const QVariant &)
{
}

void WicketPluginInterface::setNotificator(QObject *)
{
}

AuthUiPages WicketPluginInterface::pages() const
{
    return {};
}

int WicketPluginInterface::types() const
{
    return 0;
}

QString WicketPluginInterface::getErrorMessage(int) const
{
    return QString();
}

bool WicketPluginInterface::canSwitchToUser(uint)
{
    return true;
}

void WicketPluginInterface::reset()
{
}

// Reports failure at once, so a method that does not override this cannot let a user in.
void WicketPluginInterface::authenticate(uint, const QVariantMap &)
{
    finish(false, {});
}

bool WicketPluginInterface::isAvailable(uint)
{
    return true;
}

void WicketPluginInterface::changeAuthData(uint, const QVariantMap &)
{
}

void WicketPluginInterface::handleUserSessionTriggered(uint, bool, bool)
{
}

void WicketPluginInterface::handleUserLocked(uint, bool, const QString &, quint64)
{
}

void WicketPluginInterface::handleTimeSettingsChanged(const QDateTime &)
{
}

bool WicketPluginInterface::canHandleError() const
{
    return false;
}

void WicketPluginInterface::handleSetEnabled(uint, bool)
{
}

bool WicketPluginInterface::hasAuthData(uint)
{
    return false;
}

QString WicketPluginInterface::getAuthData(const QVariantMap &)
{
    return QString();
}

int WicketPluginInterface::increaseAttempts(uint uid)
{
    QMutexLocker lock(&shared().mutex);
    // A missing counter starts at 0, so the first failure returns 1 and the second 2. This base
    // version returns the plain count.
    return ++shared().attempts[m_name][uid];
}

int WicketPluginInterface::getAttempts(uint uid)
{
    QMutexLocker lock(&shared().mutex);
    // Reads without creating an entry; a user with no failures gives 0.
    return shared().attempts.value(m_name).value(uid);
}

void WicketPluginInterface::resetAttempts(uint uid)
{
    QMutexLocker lock(&shared().mutex);
    shared().attempts[m_name].remove(uid);
}

bool WicketPluginInterface::needChangeNextTime(uint)
{
    return false;
}

bool WicketPluginInterface::wasChosen(uint)
{
    return false;
}
