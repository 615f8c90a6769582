/*
 * Answers the daemon's calls for the pelto method and leaves the client process, the peer
 * connection and the watched files to the MethodPeltoPrivate object it owns. An attempt enters
 * through authenticate, which stores the user and the input there and runs makeAuth. Options come
 * in two sets, uid 0 for the method itself and other uids for single users, and the attempt
 * counter joins both: the limit is read from uid 0, the count from the user. Reaching the limit
 * locks the user and marks their data for removal at a later session start.
 */
#include "methodpelto.h"
#include "methodpelto_p.h"

#include "peltopaths.h"

#include <QFileInfo>
#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcPelto, "wicketd.method.pelto", QtWarningMsg)

namespace {

// The lock value that keeps a user locked until an administrator unlocks them.
constexpr quint64 LockedForGood = 4294967295ULL;

const QVariantMap &methodDefaults()
{
    static const QVariantMap values{
        {PeltoKeys::Certs, QStringList()},
        {PeltoKeys::MaxAttempts, 0},
    };
    return values;
}

const QVariantMap &userDefaults()
{
    static const QVariantMap values{
        {PeltoKeys::DelayedDeletion, false},
        {PeltoKeys::Attempts, 0},
    };
    return values;
}

const ValidationScope &methodValidations()
{
    static const ValidationScope scope(QHash<int, QStringList>{
        {7, {PeltoKeys::Certs}},
        {3, {PeltoKeys::MaxAttempts}},
    });
    return scope;
}

const ValidationScope &userValidations()
{
    static const ValidationScope scope(QHash<int, QStringList>{
        {7, {PeltoKeys::DelayedDeletion, PeltoKeys::Attempts}},
    });
    return scope;
}

} // namespace

MethodPelto::MethodPelto(QObject *parent)
    : WicketPluginInterface(QStringLiteral("pelto"), parent)
    , d(new MethodPeltoPrivate(this))
{
}

MethodPelto::~MethodPelto()
{
    // Deleted here rather than left to the QObject parent, because its destructor still stores the
    // policy through q, which must be a whole MethodPelto at that time.
    delete d;
    d = nullptr;
}

QString MethodPelto::name() const
{
    return QStringLiteral("pelto");
}

QVariantMap MethodPelto::defaultOptions(uint uid) const
{
    return uid == 0 ? methodDefaults() : userDefaults();
}

QVariant MethodPelto::getOption(uint uid, const QString &)
{
    if (uid != 0)
        return QVariant();
    // The list returned here is not the certificates yet: they arrive later through optionChanged
    // under uid 0.
    return QVariant(d->getCertList());
}

ValidationScope MethodPelto::getOptionsValidations(uint uid) const
{
    return uid == 0 ? methodValidations() : userValidations();
}

AuthUiPages MethodPelto::pages() const
{
    static const AuthUiPages names{QStringLiteral("MethodPagePelto"), QStringLiteral("PreMethodPagePelto"),
                                   QStringLiteral("PeltoInfo")};
    return names;
}

int MethodPelto::types() const
{
    return 20;
}

QString MethodPelto::getErrorMessage(int code) const
{
    return QString::fromLatin1(QMetaEnum::fromType<SettingsPelto::ResultCode>().valueToKey(code));
}

void MethodPelto::reset()
{
    d->pendingParams.reset();
    d->uid = 0;
    // The budget of client starts until the next reset; launchChild spends one for each try, so a
    // client that keeps dying is not restarted endlessly.
    d->launchesLeft = 11;
    d->newAttempt();
    if (!d->child.launched)
        d->state = 1;
    else
        d->state = d->child.socketReady ? 3 : 2;
}

void MethodPelto::authenticate(uint uid, const QVariantMap &params)
{
    // The user and the input must be in place before makeAuth, which may keep the input pending
    // until the client's socket appears.
    d->uid = uid;
    d->pendingParams = params;
    d->newAttempt();
    d->makeAuth();
}

bool MethodPelto::isAvailable(uint)
{
    // The link's target may turn up later, when tryToParseManifest reads it, so a missing target
    // does not make the method unavailable.
    if (d->child.desktopFileIsLink)
        return true;
    if (d->child.execCommand.isEmpty())
        return false;
    // Only the part before the first space is tested: for "/usr/bin/tool --flag" that is
    // /usr/bin/tool.
    const QFileInfo program(d->child.execCommand.split(QLatin1Char(' ')).first());
    return program.exists() && program.permission(QFileDevice::ExeOwner);
}

void MethodPelto::handleUserSessionTriggered(uint uid, bool started, bool flag)
{
    if (started)
        d->handleUserSessionStarted(uid, flag);
    else
        d->handleUserSessionStopped(flag);
}

bool MethodPelto::canHandleError() const
{
    return false;
}

QString MethodPelto::getAuthData(const QVariantMap &params)
{
    if (params.contains(PeltoKeys::Password))
        return params.value(PeltoKeys::Password).toString();
    if (params.contains(PeltoKeys::Cert) && params.contains(PeltoKeys::Pin))
        return params.value(PeltoKeys::Pin).toString();
    return QString();
}

int MethodPelto::increaseAttempts(uint uid)
{
    // A limit of 0 means that failures are not counted. With a limit of 3 the first two failures
    // store 1 and 2 and return BadPassword, the third stores 3 and goes on to the lock. A count
    // already at the limit goes there without being raised.
    const int max = getOptionInternal(0, PeltoKeys::MaxAttempts).toInt();
    if (max == 0)
        return SettingsPelto::BadPassword;
    int count = getOptionInternal(uid, PeltoKeys::Attempts).toInt();
    if (count < max) {
        ++count;
        setOptionInternal(uid, PeltoKeys::Attempts, count);
        if (count < max)
            return SettingsPelto::BadPassword;
    }
    qCWarning(lcPelto) << "increaseAttempts"
                       << "Max attempts reached" << uid << count << max;
    logEvent(QStringLiteral("WARN_LEVEL"), QStringLiteral("devlock-attempts-expired"), QString());
    // Cleared so that the user starts from zero again once an administrator has unlocked them.
    resetAttempts(uid);
    lockUser(uid, true, QStringLiteral("pelto-max-attempts"), QVariant::fromValue(LockedForGood));
    setOptionInternal(uid, PeltoKeys::DelayedDeletion, true);
    return SettingsPelto::TooManyAttempts;
}

int MethodPelto::getAttempts(uint uid)
{
    if (getOptionInternal(0, PeltoKeys::MaxAttempts).toInt() == 0)
        return 1;
    return getOptionInternal(uid, PeltoKeys::Attempts).toInt();
}

void MethodPelto::resetAttempts(uint uid)
{
    setOptionInternal(uid, PeltoKeys::Attempts, 0);
}
