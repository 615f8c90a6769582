/*
 * Keeps one user's authentication options in step with the daemon and turns them into a list of
 * factors that can be switched on and off. `setUidInternal` loads a user's options, and
 * `handleUserOptionChanged` takes in later changes. Known factors stay in `m_factors`, one entry
 * per service and name; `m_rows` holds the indexes of the listed ones, and `FactorListModel` reads
 * through it. A switch marks `chosen`, `saveFactorsInternal` sends the resulting lists, and
 * `enabled` follows once the daemon reports them back.
 */
#include "auth-settings-client.h"
#include "auth-settings-client_p.h"

#include <wicketd/options>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>
#include <QSet>
#include <limits>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

const QString SettingsConnectionName = QStringLiteral("wicketd_p2p_settings_client");
// Being disabled does not by itself hide this factor, unlike the other login factors.
const QString SmartcardFactor = QStringLiteral("smartcard");
// Switching this unlock factor on drops the other unlock factors; see `triggerUnlockFactor`.
const QString PeltoFactor = QStringLiteral("pelto");
const char *const TokenHintId = "settings_users-la-user_has_token_hint";
/// The user whose listing shows every login factor even when the user may not choose them.
constexpr uid_t ListAllFactorsUid = 100000;

QString workerKey(const QString &name)
{
    return Wicketd::WorkerPrefix + name;
}

QString serviceFactorsKey(const QString &service)
{
    // Has no worker prefix, because `getUserOptions` adds it; code that sends the key directly
    // wraps it in `workerKey`.
    return Wicketd::ServiceFactors + QLatin1Char('/') + service;
}

/// Whether a uid names no user the daemon keeps options for.
bool noUser(uint uid)
{
    // 0 also means "no user selected" in this client, and the largest value is -1 converted to
    // uint, the usual invalid uid.
    return uid == 0 || uid == std::numeric_limits<uint>::max();
}

QString translated(const QByteArray &id)
{
    return qtTrId(id.constData());
}

std::unique_ptr<AuthSettingsClient> &instance()
{
    static std::unique_ptr<AuthSettingsClient> client;
    return client;
}

/// Drops the process-wide client while the application's D-Bus connections still work.
void dropInstance()
{
    instance().reset();
}

} // namespace

WicketClientPrivate *createFunc(WicketClient *client)
{
    // Used as the factory of the base constructor, so that `d_ptr` holds the derived private part
    // and the casts in `d()` are valid.
    return new AuthSettingsClientPrivate(static_cast<AuthSettingsClient *>(client));
}

// AuthSettingsClient

AuthSettingsClient *AuthSettingsClient::get()
{
    auto &client = instance();
    // Built on the first call. The holder keeps ownership, so callers must not delete the pointer
    // they get.
    if (!client) {
        client.reset(new AuthSettingsClient);
        // Qt runs post routines while the application object is being destroyed. Without one, the
        // client would last until static destruction; a client built before the application object
        // exists does just that.
        if (QCoreApplication::instance())
            qAddPostRoutine(dropInstance);
    }
    return client.get();
}

AuthSettingsClient::AuthSettingsClient(QObject *parent)
    : WicketClient(parent, createFunc)
{
}

AuthSettingsClient::~AuthSettingsClient() = default;

AuthSettingsClientPrivate *AuthSettingsClient::d()
{
    return static_cast<AuthSettingsClientPrivate *>(d_ptr);
}

const AuthSettingsClientPrivate *AuthSettingsClient::d() const
{
    return static_cast<const AuthSettingsClientPrivate *>(d_ptr);
}

uint AuthSettingsClient::uid() const
{
    return d()->m_uid;
}

void AuthSettingsClient::setUid(uint uid)
{
    d()->setUidInternal(uid);
}

bool AuthSettingsClient::showNotifications() const
{
    return d()->m_showNotifications;
}

void AuthSettingsClient::setShowNotifications(bool show)
{
    d()->setShowNotificationsInternal(show);
}

bool AuthSettingsClient::isMultiFactorable() const
{
    return d()->m_isMultiFactorable;
}

void AuthSettingsClient::setIsMultiFactorable(bool multiFactorable)
{
    d()->setIsMultiFactorable(multiFactorable);
}

bool AuthSettingsClient::isUserSettable() const
{
    return d()->m_isUserSettable;
}

void AuthSettingsClient::setIsUserSettable(bool settable)
{
    d()->setIsUserSettable(settable);
}

bool AuthSettingsClient::canSwitchToUser() const
{
    return d()->m_canSwitchToUser;
}

QByteArray AuthSettingsClient::token() const
{
    return d()->m_token;
}

QString AuthSettingsClient::userWarning() const
{
    return d()->m_userWarning;
}

QStringList AuthSettingsClient::unlockFactors() const
{
    // An empty list when nothing is held for the unlock service.
    return d()->m_chosenFactors.value(Wicketd::UnlockService);
}

FactorListModel *AuthSettingsClient::factors() const
{
    return const_cast<FactorListModel *>(&d()->m_factorModel);
}

bool AuthSettingsClient::canTriggerFactor(int index)
{
    return d()->canTriggerFactor(index);
}

void AuthSettingsClient::triggerFactor(int index)
{
    d()->triggerFactorInternal(index);
}

bool AuthSettingsClient::showLastLogin(uint uid)
{
    // Asks the daemon on each call, for a uid that need not be the selected one. No user or a
    // failed call gives an invalid value, which reads as false.
    return d()->getUserOption(uid, workerKey(Wicketd::ShowLastLogin)).toBool();
}

QString AuthSettingsClient::lastLoginDate(uint uid)
{
    return d()->getUserOption(uid, workerKey(Wicketd::LastLoginDate)).toString();
}

bool AuthSettingsClient::hasFactor(const QString &name)
{
    for (const auto &factor : d()->m_factors) {
        if (factor.name == name && (name == SmartcardFactor || !factor.disabled))
            return true;
    }
    return false;
}

bool AuthSettingsClient::hasEnabledFactor(const QString &name)
{
    // Searches the factors of all services, listed or not, while `hasChosenFactor` goes through
    // the listed rows.
    for (const auto &factor : d()->m_factors) {
        if (factor.name == name && factor.enabled)
            return true;
    }
    return false;
}

bool AuthSettingsClient::hasChosenFactor(const QString &name)
{
    const auto *p = d();
    for (int index : p->m_rows) {
        // `chosen` may run ahead of `enabled`: it already holds a switch that the daemon has not
        // yet reported back.
        const auto &factor = p->m_factors[index];
        if (factor.name == name && factor.chosen)
            return true;
    }
    return false;
}

void AuthSettingsClient::triggerUnlockFactor(const QString &name)
{
    d()->triggerUnlockFactor(name);
}

// AuthSettingsClientPrivate: options

AuthSettingsClientPrivate::AuthSettingsClientPrivate(AuthSettingsClient *q)
    : WicketClientPrivate(q, SettingsConnectionName)
    , m_factorModel(this)
{
    // Read first, because `getAvailableServiceFactors` below and later `setUidInternal` both walk
    // this list.
    m_availableServices = getOption(workerKey(Wicketd::AvailableServices)).toStringList();
    m_canSwitchToUser = getOption(workerKey(Wicketd::CanSwitchToUser)).toBool();
    setupConnection();
    qDebug() << "AuthSettingsClientPrivate"
             << "Connected to" << Wicketd::PeerAddress;
    // No user is selected yet, so the factors start out not chosen; `setUidInternal` brings in the
    // user's choice.
    getAvailableServiceFactors();
    // After a daemon restart the holder has a new peer, and the subscriptions made on the old one
    // do not carry over to it.
    connect(&m_holder, &AuthChallengeHolder::conected, this, &AuthSettingsClientPrivate::setupConnection);
}

AuthSettingsClient *AuthSettingsClientPrivate::q() const
{
    return static_cast<AuthSettingsClient *>(q_ptr);
}

QVariant AuthSettingsClientPrivate::getOption(const QString &name)
{
    const QDBusReply<QDBusVariant> reply = m_holder.connection->settingsInterface.call(Wicketd::GetOption, name);
    if (!reply.isValid()) {
        qWarning() << "getOption"
                   << "failed:" << reply.error().message();
        // Callers that want a flag read this as false, and those that want a list of names read it
        // as empty.
        return QVariant(false);
    }
    return reply.value().variant();
}

QVariant AuthSettingsClientPrivate::getUserOption(uint uid, const QString &name)
{
    if (noUser(uid))
        return {};
    const QDBusReply<QDBusVariant> reply =
        m_holder.connection->settingsInterface.call(Wicketd::GetUserOption, uid, name);
    if (!reply.isValid()) {
        qWarning() << "getUserOption"
                   << "failed:" << reply.error().message();
        return {};
    }
    return reply.value().variant();
}

QVariantMap AuthSettingsClientPrivate::getUserOptions(uint uid, const QStringList &names)
{
    if (noUser(uid))
        return {};
    // Callers pass names without the worker prefix, but the answer is looked up by the full key,
    // so they search it with `workerKey(name)`.
    QStringList keys;
    for (const QString &name : names)
        keys << workerKey(name);
    const QDBusReply<QVariantMap> reply =
        m_holder.connection->settingsInterface.call(Wicketd::GetUserOptions, uid, keys);
    if (!reply.isValid()) {
        qWarning() << "getUserOptions"
                   << "failed:" << reply.error().message();
        return {};
    }
    return reply.value();
}

bool AuthSettingsClientPrivate::setUserOption(uint uid, const QString &name, const QVariant &value)
{
    // The token of the last successful authentication goes along with the change. The value is
    // wrapped so that it travels as a D-Bus variant whatever its type.
    const QDBusMessage reply = m_holder.connection->settingsInterface.call(Wicketd::SetUserOption, uid, m_token, name,
                                                                           QVariant::fromValue(QDBusVariant(value)));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qWarning() << "setUserOption"
                   << "failed:" << reply.errorMessage();
        return false;
    }
    // Success takes a first argument that is a bool and true: an empty reply or an integer 1
    // counts as a refusal.
    const QVariant done = reply.arguments().value(0);
    return done.userType() == QMetaType::Bool && done.toBool();
}

void AuthSettingsClientPrivate::setupConnection()
{
    // Looked up on each call, since the holder replaces its connection object when it reconnects.
    QDBusConnection &peer = m_holder.connection->peer;
    Wicketd::connectToSettingsSignal(this, peer, Wicketd::OptionChangedSignal,
                                     SLOT(handleOptionChanged(QString, QDBusVariant)));
    Wicketd::connectToSettingsSignal(this, peer, Wicketd::UserOptionChangedSignal,
                                     SLOT(handleUserOptionChanged(uint, QString, QDBusVariant)));
}

void AuthSettingsClientPrivate::setUidInternal(uint uid)
{
    if (uid == m_uid)
        return;
    m_uid = uid;
    Q_EMIT q()->uidChanged();

    QStringList names;
    for (const QString &service : m_availableServices)
        names << serviceFactorsKey(service);
    names << Wicketd::IsMultiFactorable << Wicketd::IsUserSettable << Wicketd::DisabledFactors;
    // One call fetches the factor lists and flags together instead of a round trip for each.
    const QVariantMap options = getUserOptions(m_uid, names);

    for (const QString &service : m_availableServices) {
        const auto found = options.find(workerKey(serviceFactorsKey(service)));
        if (found != options.end())
            m_chosenFactors[service] = found->toStringList();
    }
    if (const auto found = options.find(workerKey(Wicketd::IsMultiFactorable)); found != options.end())
        updateIsMultiFactorable(found->toBool());
    if (const auto found = options.find(workerKey(Wicketd::IsUserSettable)); found != options.end())
        updateIsUserSettable(found->toBool());
    if (const auto found = options.find(workerKey(Wicketd::DisabledFactors)); found != options.end())
        m_disabledFactors = found->toStringList();
    // Runs once the chosen and the disabled lists are both in place, because it compares each
    // factor with the two.
    updateChosenFactors();
    // Read on its own because its key has the device-lock prefix, while `getUserOptions` puts the
    // worker prefix on its names.
    updateShowNotifications(getUserOption(m_uid, Wicketd::DevlockPrefix + Wicketd::ShowNotifications).toBool());
}

void AuthSettingsClientPrivate::handleOptionChanged(const QString &key, const QDBusVariant &value)
{
    if (key != workerKey(Wicketd::CanSwitchToUser))
        return;
    m_canSwitchToUser = value.variant().toBool();
    Q_EMIT q()->canSwitchToUserChanged();
}

void AuthSettingsClientPrivate::handleUserOptionChanged(uint uid, const QString &key, const QDBusVariant &value)
{
    // The held options belong to the selected user, so changes for other users must not reach
    // them.
    if (m_uid == 0 || uid != m_uid)
        return;
    const QVariant v = value.variant();
    if (key.startsWith(workerKey(Wicketd::ServiceFactors))) {
        // Takes part 2, counted from 0, and all that follows: `a/b/login` gives `login`, and
        // `a/b/c/d` gives `c/d`.
        const QString service = key.section(QLatin1Char('/'), 2);
        auto entry = m_chosenFactors.find(service);
        // Entries are made when a user's options are loaded; a service without one is not
        // followed.
        if (entry == m_chosenFactors.end())
            return;
        *entry = v.toStringList();
        if (service == Wicketd::UnlockService)
            Q_EMIT q()->unlockFactorsChanged();
        updateChosenFactors();
    } else if (key == Wicketd::DevlockPrefix + Wicketd::ShowNotifications) {
        updateShowNotifications(v.toBool());
    } else if (key == workerKey(Wicketd::DisabledFactors)) {
        m_disabledFactors = v.toStringList();
        updateChosenFactors();
    } else if (key == workerKey(Wicketd::IsMultiFactorable)) {
        updateIsMultiFactorable(v.toBool());
    } else if (key == workerKey(Wicketd::IsUserSettable)) {
        updateIsUserSettable(v.toBool());
    }
}

void AuthSettingsClientPrivate::setShowNotificationsInternal(bool show)
{
    if (m_uid == 0 || show == m_showNotifications)
        return;
    // The held value changes only after the daemon accepts. Its later announcement then finds an
    // equal value and emits nothing more.
    if (setUserOption(m_uid, Wicketd::DevlockPrefix + Wicketd::ShowNotifications, show))
        updateShowNotifications(show);
}

void AuthSettingsClientPrivate::setIsUserSettable(bool settable)
{
    if (m_uid == 0 || settable == m_isUserSettable)
        return;
    if (setUserOption(m_uid, workerKey(Wicketd::IsUserSettable), settable))
        updateIsUserSettable(settable);
}

void AuthSettingsClientPrivate::setIsMultiFactorable(bool multiFactorable)
{
    if (m_uid == 0 || multiFactorable == m_isMultiFactorable)
        return;
    // The held value follows the daemon's announcement of the change.
    setUserOption(m_uid, workerKey(Wicketd::IsMultiFactorable), multiFactorable);
}

void AuthSettingsClientPrivate::updateShowNotifications(bool show)
{
    if (show == m_showNotifications)
        return;
    m_showNotifications = show;
    Q_EMIT q()->showNotificationsChanged();
}

void AuthSettingsClientPrivate::updateIsMultiFactorable(bool multiFactorable)
{
    if (multiFactorable == m_isMultiFactorable)
        return;
    m_isMultiFactorable = multiFactorable;
    Q_EMIT q()->isMultiFactorableChanged();
}

void AuthSettingsClientPrivate::updateIsUserSettable(bool settable)
{
    if (settable == m_isUserSettable)
        return;
    m_isUserSettable = settable;
    // This flag decides whether login factors that are off get a row, so the rows are rebuilt
    // before listeners hear of the change.
    getPublicFactors();
    Q_EMIT q()->isUserSettableChanged();
}

void AuthSettingsClientPrivate::updateUserWarning(const QString &warning)
{
    if (warning == m_userWarning)
        return;
    m_userWarning = warning;
    Q_EMIT q()->userWarningChanged();
}

// AuthSettingsClientPrivate: factors

void AuthSettingsClientPrivate::getAvailableServiceFactors()
{
    for (const QString &service : m_availableServices) {
        const QStringList names =
            getOption(workerKey(Wicketd::AvailableServiceFactors + QLatin1Char('/') + service)).toStringList();
        for (const QString &name : names) {
            Factor factor;
            factor.service = service;
            factor.name = name;
            // For the name `smartcard` the id is `wicketd-factor-smartcard`. `qtTrId` returns the
            // id itself when no translation is found.
            factor.title = translated(QStringLiteral("wicketd-factor-%1").arg(name).toLatin1());
            factor.enabled = factor.chosen = factorIsChosen(service, name);
            factor.disabled = m_disabledFactors.contains(name);
            // `m_rows` refers to factors by their position here, so reordering or removing entries
            // requires a call to `getPublicFactors`.
            m_factors.push_back(factor);
        }
    }
    getPublicFactors();
}

void AuthSettingsClientPrivate::getPublicFactors()
{
    // Rows, name lookup and count are rebuilt inside one model reset, so that views drop their old
    // indexes and read the finished list.
    m_factorModel.beginResetModel();
    m_rows.clear();
    m_rowByName.clear();
    m_enabledLoginFactors = 0;
    QSet<QString> seen;
    // Tests the user running this process, not the user selected with `setUid`.
    const bool listsAll = ::getuid() == ListAllFactorsUid;
    for (int i = 0; i < int(m_factors.size()); ++i) {
        const Factor &factor = m_factors[i];
        if (factor.service != Wicketd::LoginService)
            continue;
        // Comes before the count below, so a disabled factor that is still enabled does not add to
        // `m_enabledLoginFactors`.
        if (factor.disabled && factor.name != SmartcardFactor)
            continue;
        // An enabled login factor gets a row in any case; one that is off gets it if the user may
        // choose factors or the process lists them all.
        if (factor.enabled)
            ++m_enabledLoginFactors;
        else if (!m_isUserSettable && !listsAll)
            continue;
        seen.insert(factor.name);
        m_rowByName.insert(factor.name, int(m_rows.size()));
        m_rows.push_back(i);
    }
    // Other services add their enabled factors whose names have no login row. Say login has A on
    // and B off, the user may not choose, and unlock has both on: the first pass lists login A,
    // and this one skips unlock A and adds unlock B. That makes two rows and one enabled login
    // factor.
    for (int i = 0; i < int(m_factors.size()); ++i) {
        const Factor &factor = m_factors[i];
        if (seen.contains(factor.name) || factor.service == Wicketd::LoginService || !factor.enabled)
            continue;
        m_rowByName.insert(factor.name, int(m_rows.size()));
        m_rows.push_back(i);
    }
    m_factorModel.endResetModel();
    // The count is worked out from the rows, so it is announced after they are complete.
    Q_EMIT m_factorModel.loginFactorsCountChanged();
}

void AuthSettingsClientPrivate::updateChosenFactors()
{
    // A changed disabled flag can add or remove rows, which `dataChanged` cannot express. The
    // rebuild waits until the loop is done, because the loop still uses the old rows.
    bool resetPending = false;
    for (Factor &factor : m_factors) {
        QVector<int> roles;
        const bool chosen = factorIsChosen(factor.service, factor.name);
        const auto row = m_rowByName.constFind(factor.name);
        const bool listed = row != m_rowByName.constEnd();
        if (chosen != factor.enabled) {
            factor.enabled = chosen;
            // Keeps the count in step without a rebuild; `canTriggerFactor` relies on it to
            // protect the last login factor.
            if (factor.service == Wicketd::LoginService && listed)
                chosen ? ++m_enabledLoginFactors : --m_enabledLoginFactors;
            // What the daemon reports replaces the pending choice.
            factor.chosen = chosen;
            roles << FactorListModel::EnabledRole;
            // The warning holds the hint text once the smartcard factor is switched on and becomes
            // empty once it is switched off.
            if (factor.name == SmartcardFactor)
                updateUserWarning(chosen ? translated(TokenHintId) : QString());
        }
        const bool disabled = m_disabledFactors.contains(factor.name);
        if (disabled != factor.disabled) {
            factor.disabled = disabled;
            resetPending = true;
        }
        if (!roles.isEmpty() && listed) {
            const QModelIndex index = m_factorModel.index(*row);
            Q_EMIT m_factorModel.dataChanged(index, index, roles);
        }
    }
    if (resetPending)
        getPublicFactors();
}

bool AuthSettingsClientPrivate::factorIsChosen(const QString &service, const QString &name) const
{
    const auto entry = m_chosenFactors.constFind(service);
    // A service with no entry, as before any user is loaded, has no chosen factors.
    return entry != m_chosenFactors.constEnd() && entry->contains(name);
}

bool AuthSettingsClientPrivate::canTriggerFactor(int row)
{
    if (row < 0 || row >= int(m_rows.size())) {
        qWarning() << "canTriggerFactor"
                   << "invalid index" << row;
        return false;
    }
    const Factor &factor = m_factors[m_rows[row]];
    // Keeps at least one login factor on. With one enabled, its own row gives false and a row that
    // is off gives true; with two enabled, either can be switched.
    if (factor.service == Wicketd::LoginService)
        return m_enabledLoginFactors > 1 || !factor.enabled;
    qWarning() << "canTriggerFactor"
               << "Couldn't manipulate unlock factors";
    return false;
}

void AuthSettingsClientPrivate::triggerFactorInternal(int row)
{
    if (!canTriggerFactor(row))
        return;
    Factor &factor = m_factors[m_rows[row]];
    // Only the wish is recorded: `enabled` stays as it is until the daemon reports the saved list.
    factor.chosen = !factor.enabled;
    // Without multi-factor use, the triggered factor replaces the others: with A on, triggering B
    // leaves B chosen and A not. Just the listed rows are cleared, so an entry without a row keeps
    // its choice.
    if (!m_isMultiFactorable) {
        for (int index : m_rows) {
            if (m_factors[index].name != factor.name)
                m_factors[index].chosen = false;
        }
    }
    saveFactorsInternal();
}

void AuthSettingsClientPrivate::triggerUnlockFactor(const QString &name)
{
    bool switchedOn = false;
    bool wasEnabled = false;
    bool otherEnabled = false;
    // Marks the named factor and notes whether another unlock factor is on; the two rules below
    // need the result of the whole pass. A name that is not found changes no choice.
    for (Factor &factor : m_factors) {
        if (factor.service != Wicketd::UnlockService)
            continue;
        if (factor.name == name) {
            factor.chosen = !factor.enabled;
            switchedOn = !factor.enabled;
            wasEnabled = factor.enabled;
        } else if (factor.enabled) {
            otherEnabled = true;
        }
    }
    const auto chooseOthers = [&](bool chosen) {
        for (Factor &factor : m_factors) {
            if (factor.service == Wicketd::UnlockService && factor.name != name)
                factor.chosen = chosen;
        }
    };
    // This factor does not share the unlock list when switched on: with A on, triggering it leaves
    // it as the only unlock factor chosen.
    if (switchedOn && otherEnabled && name == PeltoFactor)
        chooseOthers(false);
    // Switching off the last enabled unlock factor chooses all the others in its place. With A on
    // and B and C off, triggering A saves B and C, so the list becomes empty only if A has no
    // alternatives.
    if (wasEnabled && !otherEnabled)
        chooseOthers(true);
    saveFactorsInternal();
}

void AuthSettingsClientPrivate::saveFactorsInternal()
{
    // A choice belongs to a user: with none selected there is nobody to save it for.
    if (m_uid == 0) {
        qWarning() << "saveFactorsInternal"
                   << "no user selected, the factor choice is not saved";
        return;
    }
    // Each available service gets a list even if it stays empty; otherwise switching off a
    // service's last factor would never be sent.
    std::map<QString, QStringList> lists;
    for (const QString &service : m_availableServices)
        lists[service];
    // Walks all factors rather than the rows, because each saved list replaces the service's whole
    // choice, including entries that are not listed.
    for (const Factor &factor : m_factors) {
        if (!factor.chosen)
            continue;
        const auto list = lists.find(factor.service);
        if (list == lists.end()) {
            qWarning() << "saveFactorsInternal"
                       << "unexpected service name" << factor.service;
            continue;
        }
        list->second << factor.name;
    }
    // The held factors are not touched here; `handleUserOptionChanged` updates them when the
    // daemon announces the new lists.
    for (const auto &[service, names] : lists)
        setUserOption(m_uid, workerKey(serviceFactorsKey(service)), names);
}

// FactorListModel

FactorListModel::FactorListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

const AuthSettingsClientPrivate *FactorListModel::owner() const
{
    // The cast relies on the private part passing itself as parent when it builds the model; the
    // model must not be given another parent.
    return static_cast<const AuthSettingsClientPrivate *>(parent());
}

int FactorListModel::rowCount(const QModelIndex &parent) const
{
    // A list: its rows have no children.
    if (parent.isValid())
        return 0;
    return int(owner()->m_rows.size());
}

QVariant FactorListModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the current list, since an index taken before a reset may now lie
    // past its end.
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= rowCount())
        return {};
    // A row leads to a factor in two steps: with `m_rows` holding 0 and 3, row 1 shows
    // `m_factors[3]`.
    const auto &factor = owner()->m_factors[owner()->m_rows[index.row()]];
    switch (role) {
    case NameRole:
        return factor.name;
    case TitleRole:
        return factor.title;
    case EnabledRole:
        // Shows the state reported by the daemon, not a pending `chosen`, so a switch becomes
        // visible once it is confirmed.
        return factor.enabled;
    case DisabledRole:
        return factor.disabled;
    case IsUnlockRole:
        return factor.service == Wicketd::UnlockService;
    default:
        return {};
    }
}

QHash<int, QByteArray> FactorListModel::roleNames() const
{
    // QML delegates read the roles by these names, so renaming one breaks the views that use it.
    return {{NameRole, "name"},
            {TitleRole, "title"},
            {EnabledRole, "enabled"},
            {DisabledRole, "disabled"},
            {IsUnlockRole, "isUnlock"}};
}

int FactorListModel::loginFactorsCount() const
{
    int count = 0;
    // Counts login rows whether on or off, unlike `m_enabledLoginFactors`: login rows A on and B
    // off plus one unlock row give 2.
    for (int index : owner()->m_rows)
        count += owner()->m_factors[index].service == Wicketd::LoginService;
    return count;
}
