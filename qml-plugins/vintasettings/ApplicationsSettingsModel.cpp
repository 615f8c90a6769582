/*
 * Lists the applications of a launcher folder model together with state kept by daemons:
 * allowlist, autostart list and notification switches. A reset rebuilds the rows from the launcher
 * model, then asks for the list that goes with the filter mode; the answers arrive later and
 * refresh the rows. Changes go to the daemons by asynchronous call and the held copies follow the
 * replies, except that the allowlist is changed here first and fetched again if refused. Adding to
 * autostart may first grant the application its declared permissions through blocking calls.
 */
#include "ApplicationsSettingsModel.h"

#include "ApplicationItem.h"
#include "PluginRegistry.h"
#include "SettingsLog.h"
#include "TreeItem.h"
#include "notificationsconfigproxy.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QFileInfo>
#include <QQmlEngine>
#include <didizurodud-uz5/LauncherFolderModel.h>
#include <didizurodud-uz5/LauncherItem.h>
#include <kestrane_access_control.h>
#include <mlite5/MDesktopEntry.h>
#include <mlite5/MGConfItem.h>
#include <unistd.h>

namespace {
const QString MaskedSettingsKey = QStringLiteral("/apps/vinta-settings/maskedSettings");
const QString DesktopSuffix = QStringLiteral(".desktop");
const QString TerminalFileId = QStringLiteral("tapterm.desktop");
constexpr int DefaultUpdateDelayMs = 1000;

const QString KestjailService = QStringLiteral("org.kestraneos.kestjaild1");
const QString KestjailPath = QStringLiteral("/org/kestraneos/kestjaild1");
const QString AutostartService = QStringLiteral("ru.zyl.Launchwright");
const QString AutostartPath = QStringLiteral("/ru/zyl/am");
const QString AutostartInterface = QStringLiteral("ru.zyl.am.Autostart");
const QString NotificationsService = QStringLiteral("ru.zyl.NotificationsConfig1");
const QString NotificationsPath = QStringLiteral("/ru/zyl/NotificationsConfig1");
// Stored in the autostart list among the application ids: its presence there means that autostart
// is switched on for the user.
const QString EnabledMode = QStringLiteral("enabledMode");
const QString NoSandboxMode = QStringLiteral("None");
// Only the system's own copy of a desktop file may declare the permissions that are granted: a
// user's copy of the same name could declare more.
const QString SystemApplicationsDirectory = QStringLiteral("/usr/share/applications/");

QDBusMessage kestjailCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(KestjailService, KestjailPath, KestjailService, method);
    call.setArguments(arguments);
    return call;
}

QDBusMessage autostartCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(AutostartService, AutostartPath, AutostartInterface, method);
    call.setArguments(arguments);
    return call;
}

bool isError(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

// A reply without arguments gives an invalid variant, which the casts in this file turn into an
// empty list or map.
QVariant firstArgument(const QDBusMessage &reply)
{
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst();
}

QStringList stringList(const QDBusMessage &reply)
{
    return qdbus_cast<QStringList>(firstArgument(reply));
}

// A desktop id names a file in the system's applications folder: one that could reach outside it
// names none.
bool isPlainFileName(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..");
}

// "tapterm.desktop" becomes "tapterm", the form in which the daemons' lists are searched; an id
// without the suffix comes back unchanged, so callers may pass either.
QString desktopId(const QString &fileId)
{
    return QString(fileId).remove(DesktopSuffix);
}
} // namespace

ApplicationsSettingsModel::ApplicationsSettingsModel(QObject *parent)
    : ApplicationsSettingsModel(PluginRegistry::instance(), DefaultUpdateDelayMs, parent)
{
}

// The registry may be null or lack the applications node: the rows are then still listed, only
// without a section.
ApplicationsSettingsModel::ApplicationsSettingsModel(PluginRegistry *registry, int updateDelayMs, QObject *parent)
    : QAbstractListModel(parent)
    , m_maskedSettings(new MGConfItem(MaskedSettingsKey, this))
    , m_updateDelayMs(updateDelayMs)
    , m_uid(geteuid())
{
    m_updateTimer.setSingleShot(true);
    m_applicationsSection = registry ? registry->getItem({QStringLiteral("applications")}) : nullptr;
    if (!m_applicationsSection)
        qCCritical(lcSettingsFramework) << "ApplicationsSettingsModel could not find applications section";
    connect(m_maskedSettings, &MGConfItem::valueChanged, this, &ApplicationsSettingsModel::scheduleUpdate);
    connect(&m_updateTimer, &QTimer::timeout, this, &ApplicationsSettingsModel::launcherModelReset);
    // Either switch can be the one behind filterModeEnabled, so both pass their change on and a
    // listener need not know the mode.
    connect(this, &ApplicationsSettingsModel::allowlistEnabledChanged, this,
            &ApplicationsSettingsModel::filterModeEnabledChanged);
    connect(this, &ApplicationsSettingsModel::autostartEnabledChanged, this,
            &ApplicationsSettingsModel::filterModeEnabledChanged);
}

ApplicationsSettingsModel::~ApplicationsSettingsModel() = default;

int ApplicationsSettingsModel::rowCount(const QModelIndex &) const
{
    return m_items.size();
}

QVariant ApplicationsSettingsModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= m_items.size())
        return {};
    const ApplicationItem *item = m_items.at(index.row());
    const QString id = desktopId(item->fileId());
    switch (role) {
    case SectionRole:
        return item->section();
    case IconIdRole:
        return item->iconId();
    case IconModeRole:
        return item->iconMode();
    case NameRole:
        return item->name();
    case FilePathRole:
        return item->fileName();
    case SandboxedRole:
        return item->sandboxed();
    case FileIdRole:
        return item->fileId();
    case AllowedRole:
        return m_allowlist.contains(id);
    case AlwaysAllowedRole:
        return m_alwaysAllowedApplications.contains(id);
    case AutostartedRole:
        return m_autostartList.contains(id);
    case ApplicationIdRole:
        return item->dBusServiceName();
    case NotificationsEnabledRole:
        // An application the notification service has not reported is shown as enabled.
        return m_notificationsEnabled.value(item->dBusServiceName(), true);
    default:
        return {};
    }
}

QHash<int, QByteArray> ApplicationsSettingsModel::roleNames() const
{
    return {{SectionRole, "section"},
            {IconIdRole, "iconId"},
            {IconModeRole, "iconMode"},
            {NameRole, "name"},
            {FilePathRole, "filePath"},
            {SandboxedRole, "sandboxed"},
            {FileIdRole, "fileId"},
            {AllowedRole, "allowed"},
            {AlwaysAllowedRole, "alwaysAllowed"},
            {AutostartedRole, "autostarted"},
            {ApplicationIdRole, "applicationId"},
            {NotificationsEnabledRole, "notificationsEnabled"}};
}

void ApplicationsSettingsModel::componentComplete()
{
    // Must be set before setApplications is called below, which fills the rows only for a
    // completed component. Without a model from QML, one owned by this object is made.
    m_completed = true;
    if (m_applications)
        launcherModelReset();
    else
        setApplications(new LauncherFolderModel(this));
}

QObject *ApplicationsSettingsModel::applications() const
{
    return m_applications.data();
}

void ApplicationsSettingsModel::setApplications(QObject *applications)
{
    // An object of another type becomes null here and so unsets the model.
    auto *model = qobject_cast<LauncherFolderModel *>(applications);
    if (model == m_applications.data())
        return;
    m_applications = model;
    if (m_completed)
        launcherModelReset();
    emit applicationsChanged();
}

void ApplicationsSettingsModel::setUid(uint uid)
{
    if (uid == m_uid)
        return;
    m_uid = uid;
    emit uidChanged();
}

void ApplicationsSettingsModel::setFilterMode(int filterMode)
{
    if (filterMode == m_filterMode)
        return;
    m_filterMode = filterMode;
    emit filterModeChanged();
    launcherModelReset();
}

// In AutostartedOnly the list includes the enabledMode entry while autostart is on, not just
// application ids.
QStringList ApplicationsSettingsModel::selectedApps() const
{
    switch (m_filterMode) {
    case AllowedOnly:
        return m_allowlist;
    case AutostartedOnly:
        return m_autostartList;
    default:
        return {};
    }
}

// For the allowlist this is more than a read: it blocks on a call to the daemon and, when the
// answer is on, starts fetching the lists. The autostart answer comes from the list held here, so
// it is false until that list has arrived.
bool ApplicationsSettingsModel::filterModeEnabled()
{
    switch (m_filterMode) {
    case AllowedOnly:
        return queryAllowlistEnabled();
    case AutostartedOnly:
        return autostartEnabled();
    default:
        return false;
    }
}

void ApplicationsSettingsModel::setFilterModeEnabled(bool enabled)
{
    if (m_filterMode == AllowedOnly) {
        setAllowlistEnabled(enabled);
        return;
    }
    if (m_filterMode != AutostartedOnly || enabled == autostartEnabled())
        return;
    // Switching on adds the enabledMode entry alone; switching off asks for an empty list, which
    // takes out the entry and the autostarted applications with it.
    if (enabled)
        setAutostart(EnabledMode, true);
    else
        syncAutostart({});
}

void ApplicationsSettingsModel::scheduleUpdate()
{
    // Starting a running timer restarts it, so a burst of changes leads to one rebuild: with a
    // delay of 1000 ms, changes at 0 and 600 ms rebuild once at 1600 ms.
    m_updateTimer.start(m_updateDelayMs);
}

// Rebuilds the rows from scratch. Pointers handed out by objectForPath end here, since the old
// items are deleted.
void ApplicationsSettingsModel::launcherModelReset()
{
    beginResetModel();
    qDeleteAll(m_items);
    m_items.clear();
    // Emptied so that a fetched list differs from the held one and gets stored and announced; an
    // empty answer equals it and raises no signal.
    m_allowlist.clear();
    m_autostartList.clear();

    LauncherFolderModel *previous = m_connectedModel;
    m_connectedModel = nullptr;
    if (previous && previous != m_applications)
        disconnect(previous, nullptr, this, nullptr);
    if (m_applications) {
        m_connectedModel = m_applications;
        // Connecting again on each reset would make one launcher change call the slots several
        // times over.
        if (m_applications != previous) {
            connect(m_connectedModel, &QAbstractItemModel::rowsInserted, this,
                    &ApplicationsSettingsModel::scheduleUpdate);
            connect(m_connectedModel, &QAbstractItemModel::rowsMoved, this, &ApplicationsSettingsModel::scheduleUpdate);
            connect(m_connectedModel, &QAbstractItemModel::rowsRemoved, this,
                    &ApplicationsSettingsModel::scheduleUpdate);
            // A reset of the launcher model replaces its rows at once, so the rebuild does not
            // wait for the timer as it does for inserted, moved or removed rows.
            connect(m_connectedModel, &QAbstractItemModel::modelReset, this,
                    &ApplicationsSettingsModel::launcherModelReset);
            // Clears the note of the connected model, so that the next reset does not try to
            // disconnect from a deleted object.
            connect(m_connectedModel, &QObject::destroyed, this, [this] { m_connectedModel = nullptr; });
        }
        fillFromLauncherModel();
    }

    // Asked for after the rows exist; the answers come through the event loop, thus after
    // endResetModel, and refresh the rows with dataChanged.
    if (m_filterMode == AllowedOnly)
        requestAllowlist();
    else if (m_filterMode == AutostartedOnly)
        requestAutostartList();
    emit countChanged();
    endResetModel();
}

void ApplicationsSettingsModel::fillFromLauncherModel()
{
    const QStringList masked = m_maskedSettings->value().toStringList();
    for (int row = 0; row < m_applications->rowCount(); ++row) {
        // Entries that are not launcher items get no row, so row numbers here and in the launcher
        // model can differ.
        auto *launcherItem = qobject_cast<LauncherItem *>(m_applications->get(row));
        if (!launcherItem)
            continue;
        auto *item = new ApplicationItem(launcherItem, m_applicationsSection, this);
        if (isHidden(item, masked)) {
            item->deleteLater();
            continue;
        }
        const int itemRow = m_items.size();
        m_items.append(item);
        // The captured row stays right because items are only appended here and dropped all
        // together in a reset, which deletes the item and its connection with it.
        connect(item, &ApplicationItem::sandboxedChanged, this,
                [this, itemRow] { emit dataChanged(index(itemRow), index(itemRow)); });
    }
}

bool ApplicationsSettingsModel::isHidden(const ApplicationItem *item, const QStringList &masked) const
{
    // Masked settings hold full paths, so hiding one file does not hide another of the same name
    // in a different folder.
    if (masked.contains(item->fileName()))
        return true;
    // The terminal is listed only for the administrators.
    return item->fileId() == TerminalFileId && !kestrane_access_control_hasgroup(m_uid, "kestrane-system");
}

QString ApplicationsSettingsModel::iconOf(const QString &desktopFile) const
{
    for (const ApplicationItem *item : m_items) {
        // Compared by bare name, such as "a.desktop", whatever folder the file is in; with two of
        // a name the first row wins.
        if (QFileInfo(item->fileName()).fileName() == desktopFile)
            return item->iconId();
    }
    return {};
}

QObject *ApplicationsSettingsModel::objectForPath(const QString &path) const
{
    for (ApplicationItem *item : m_items) {
        if (item->fileName() == path) {
            // Keeps the QML engine from collecting an item that m_items still points to.
            QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
            return item;
        }
    }
    return nullptr;
}

QString ApplicationsSettingsModel::firstObjectPath() const
{
    return m_items.isEmpty() ? QString() : m_items.first()->fileName();
}

void ApplicationsSettingsModel::toggleSelectedApp(const QString &fileId)
{
    const QString id = desktopId(fileId);
    // The allowlist changes here at once and goes out whole: with a and b held, toggling
    // "b.desktop" sends a alone. The autostart list, in the other branch, waits for the daemon's
    // reply before it changes.
    if (m_filterMode == AllowedOnly) {
        if (m_allowlist.contains(id))
            m_allowlist.removeAll(id);
        else
            m_allowlist.append(id);
        sendAllowlist();
    } else if (m_filterMode == AutostartedOnly && !id.isEmpty() && isUidValid()) {
        setAutostart(id, !m_autostartList.contains(id));
    }
}

void ApplicationsSettingsModel::selectAllApps()
{
    QStringList all;
    for (const ApplicationItem *item : qAsConst(m_items))
        all.append(desktopId(item->fileId()));
    if (m_filterMode == AllowedOnly) {
        clearSelectedApps();
        m_allowlist = all;
        sendAllowlist();
    } else if (m_filterMode == AutostartedOnly) {
        syncAutostart(all);
    }
}

void ApplicationsSettingsModel::clearSelectedApps()
{
    applyPolicyRules({});
}

void ApplicationsSettingsModel::applyPolicyRules(const QStringList &apps)
{
    if (m_filterMode == AllowedOnly) {
        m_allowlist = apps;
        sendAllowlist();
    } else if (m_filterMode == AutostartedOnly) {
        syncAutostart(apps);
    }
}

// Uid 0 is root; the per-user requests that check this are not sent for it, and a warning is
// logged instead.
bool ApplicationsSettingsModel::isUidValid() const
{
    if (m_uid != 0)
        return true;
    qCWarning(lcSettingsFramework) << "Incorrect uid" << m_uid;
    return false;
}

bool ApplicationsSettingsModel::autostartEnabled() const
{
    return isUidValid() && m_autostartList.contains(EnabledMode);
}

void ApplicationsSettingsModel::notifyAllRows()
{
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(m_items.size() - 1));
}

int ApplicationsSettingsModel::rowOfApplication(const QString &applicationId) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row)->dBusServiceName() == applicationId)
            return row;
    }
    return -1;
}

void ApplicationsSettingsModel::callAsync(const QDBusMessage &call, const QDBusConnection &bus,
                                          std::function<void(const QDBusMessage &)> handle)
{
    onReply(QDBusConnection(bus).asyncCall(call), std::move(handle));
}

// Hands the reply to the handler from the event loop, once. The watcher is a child of this model,
// so if the model goes first the handler never runs, and handlers may therefore capture this.
void ApplicationsSettingsModel::onReply(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> handle)
{
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handle = std::move(handle)] {
        // Deleted later because the watcher is still emitting its signal, and the handler reads
        // the reply from it next.
        watcher->deleteLater();
        handle(watcher->reply());
    });
}

// Fetches a list for the member given by pointer. Storing is left to the callback, which can then
// compare old and new state before it assigns. An answer equal to the held list raises no signal,
// so repeated requests do not refresh the rows each time; an error empties the held list.
void ApplicationsSettingsModel::fetchList(const QDBusMessage &call, QStringList ApplicationsSettingsModel::*list,
                                          const QString &failure, std::function<void(const QStringList &)> store)
{
    callAsync(call, QDBusConnection::systemBus(),
              [this, list, failure, store = std::move(store)](const QDBusMessage &reply) {
                  if (isError(reply)) {
                      qCWarning(lcSettingsFramework).noquote() << failure << reply.errorName() << reply.errorMessage();
                      (this->*list).clear();
                      return;
                  }
                  const QStringList answer = stringList(reply);
                  if (answer != this->*list)
                      store(answer);
              });
}

void ApplicationsSettingsModel::requestAllowlist()
{
    if (!isUidValid())
        return;
    fetchList(kestjailCall(QStringLiteral("GetAllowlist"), {m_uid}), &ApplicationsSettingsModel::m_allowlist,
              QStringLiteral("Failed to get allowlist for uid %1. Error:").arg(m_uid),
              [this](const QStringList &allowlist) {
                  m_allowlist = allowlist;
                  emit allowlistChanged();
                  emit selectedAppsChanged();
                  notifyAllRows();
              });
}

void ApplicationsSettingsModel::requestAutostartList()
{
    if (!isUidValid())
        return;
    // The cast decides the D-Bus type: this service is sent a signed integer, while kestjaild gets
    // the uid as an unsigned one.
    fetchList(autostartCall(QStringLiteral("GetEnabled"), {int(m_uid)}), &ApplicationsSettingsModel::m_autostartList,
              QStringLiteral("Failed to get autostart list for uid %1. Error:").arg(m_uid),
              [this](const QStringList &enabled) {
                  // Read before the assignment, since the switch is itself an entry of the list
                  // being replaced.
                  const bool wasEnabled = autostartEnabled();
                  m_autostartList = enabled;
                  emit autostartListChanged();
                  emit selectedAppsChanged();
                  notifyAllRows();
                  if (autostartEnabled() != wasEnabled)
                      emit autostartEnabledChanged();
              });
}

void ApplicationsSettingsModel::requestAlwaysAllowedApplications()
{
    fetchList(kestjailCall(QStringLiteral("GetAlwaysAllowedApplications")),
              &ApplicationsSettingsModel::m_alwaysAllowedApplications,
              QStringLiteral("Failed to get always allowlist. Error:"), [this](const QStringList &always) {
                  m_alwaysAllowedApplications = always;
                  emit alwaysAllowedApplicationsChanged();
                  emit selectedAppsChanged();
                  notifyAllRows();
              });
}

void ApplicationsSettingsModel::sendAllowlist()
{
    if (!isUidValid())
        return;
    // The uid may be changed before the reply comes, so the log message keeps the one the call was
    // made for.
    const uint uid = m_uid;
    callAsync(kestjailCall(QStringLiteral("SetAllowlist"), {uid, m_allowlist}), QDBusConnection::systemBus(),
              [this, uid](const QDBusMessage &reply) {
                  // The daemon kept its own list: show that one rather than the refused change.
                  if (isError(reply)) {
                      qCWarning(lcSettingsFramework).noquote()
                          << QStringLiteral("Failed to set allowlist for uid %1. Error:").arg(uid) << reply.errorName()
                          << reply.errorMessage();
                      requestAllowlist();
                      return;
                  }
                  emit allowlistChanged();
                  emit selectedAppsChanged();
                  notifyAllRows();
              });
}

// Blocks until the daemon answers; an error reads as switched off. It does not emit
// allowlistEnabledChanged, so reading the state does not cause another read through that signal.
bool ApplicationsSettingsModel::queryAllowlistEnabled()
{
    const QDBusMessage reply =
        QDBusConnection::systemBus().call(kestjailCall(QStringLiteral("GetAllowlistEnabled"), {m_uid}));
    m_allowlistEnabled = !isError(reply) && firstArgument(reply).toInt() != 0;
    if (m_allowlistEnabled) {
        requestAlwaysAllowedApplications();
        requestAllowlist();
    }
    return m_allowlistEnabled;
}

void ApplicationsSettingsModel::setAllowlistEnabled(bool enabled)
{
    if (enabled == m_allowlistEnabled || !isUidValid())
        return;
    const uint uid = m_uid;
    callAsync(kestjailCall(QStringLiteral("SetAllowlistEnabled"), {uid, int(enabled)}), QDBusConnection::systemBus(),
              [this, uid, enabled](const QDBusMessage &reply) {
                  if (isError(reply)) {
                      // Nothing changed: have the switch read back what the daemon keeps.
                      qCWarning(lcSettingsFramework).noquote()
                          << QStringLiteral("Failed to set allowlist enabled for uid %1. Error:").arg(uid)
                          << reply.errorName() << reply.errorMessage();
                      emit allowlistEnabledChanged();
                      return;
                  }
                  // Stored only after the daemon agreed, and before the signal, so listeners see
                  // the new value. Switching on fetches both lists; switching off also sends an
                  // empty allowlist, so the earlier choice is not kept.
                  m_allowlistEnabled = enabled;
                  emit allowlistEnabledChanged();
                  if (enabled) {
                      requestAlwaysAllowedApplications();
                      requestAllowlist();
                  } else {
                      m_allowlist.clear();
                      sendAllowlist();
                  }
              });
}

void ApplicationsSettingsModel::syncAutostart(const QStringList &target)
{
    // A copy, so that both loops compare against one state however the list changes meanwhile.
    // With a and b held and b and c wanted, a is switched off, c is switched on, and b is left
    // alone.
    const QStringList current = m_autostartList;
    for (const QString &id : current) {
        if (!target.contains(id))
            setAutostart(id, false);
    }
    for (const QString &id : target) {
        if (!current.contains(id))
            setAutostart(id, true);
    }
}

void ApplicationsSettingsModel::setAutostart(const QString &id, bool enabled)
{
    // Evaluated left to right: the enabledMode entry is no application and skips the daemon, and
    // an application without a sandbox needs no grant. Only for the others is a grant tried, and a
    // failure there ends the call.
    const bool granted = id == EnabledMode || !needsPermissionGrant(id) || grantDeclaredPermissions(id);
    if (!granted) {
        qWarning() << "Not adding" << id << "to autostart since permissions not granted";
        return;
    }
    callAsync(autostartCall(QStringLiteral("SetEnabled"), {int(m_uid), id, enabled}), QDBusConnection::systemBus(),
              [this, id, enabled](const QDBusMessage &reply) {
                  if (isError(reply))
                      return;
                  if (enabled)
                      m_autostartList.append(id);
                  else
                      m_autostartList.removeAll(id);
                  emit selectedAppsChanged();
                  emit autostartListChanged();
                  notifyAllRows();
                  // This entry is the autostart switch itself, so only it changes the enabled
                  // state.
                  if (id == EnabledMode)
                      emit autostartEnabledChanged();
              });
}

bool ApplicationsSettingsModel::needsPermissionGrant(const QString &id) const
{
    const QDBusMessage reply = QDBusConnection::systemBus().call(kestjailCall(QStringLiteral("GetAppInfo"), {id}));
    if (isError(reply)) {
        qWarning().noquote() << "Couldn't get app info from kestjaild: " << reply.errorName() << reply.errorMessage();
        // Not knowing the mode counts as sandboxed, so the permissions have to be granted first; a
        // reply without a Mode is treated the same way below.
        return true;
    }
    const QVariantMap info = qdbus_cast<QVariantMap>(firstArgument(reply));
    const QVariant mode = info.value(QStringLiteral("Mode"));
    return !mode.isValid() || mode.toString() != NoSandboxMode;
}

bool ApplicationsSettingsModel::grantDeclaredPermissions(const QString &id) const
{
    // With id "a" this is "/usr/share/applications/a.desktop"; an id such as "../a" gives an empty
    // path and ends below without a grant.
    const QString path = isPlainFileName(id) ? SystemApplicationsDirectory + id + DesktopSuffix : QString();
    MDesktopEntry entry(path);
    if (path.isEmpty() || !entry.isValid()) {
        qWarning() << "Failed to read application desktop file with Permissions";
        return false;
    }
    QString declared;
    // X-Application wins when both groups have the key. A file with neither declares nothing to
    // grant, which counts as success and makes no call.
    if (entry.contains(QStringLiteral("X-Application"), QStringLiteral("Permissions"))) {
        declared = entry.value(QStringLiteral("X-Application/Permissions"));
    } else if (entry.contains(QStringLiteral("X-Kestjail"), QStringLiteral("Permissions"))) {
        declared = entry.value(QStringLiteral("X-Kestjail/Permissions"));
    } else {
        qWarning() << "No valid section is providing Permissions";
        return true;
    }
    const QStringList permissions = declared.split(QLatin1Char(';'));
    if (permissions.isEmpty()) {
        qDebug() << "No permissions are needed";
        return true;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    // Both calls block, as setAutostart needs the outcome before it asks for autostart; a failure
    // in either refuses the application.
    if (isError(bus.call(kestjailCall(QStringLiteral("SetShowPrompt"), {m_uid, id, 0})))) {
        qWarning() << "Failed to hide prompt";
        return false;
    }
    if (isError(bus.call(kestjailCall(QStringLiteral("SetGrantedPermissions"), {m_uid, id, permissions})))) {
        qWarning() << "Failed to set granted permissions";
        return false;
    }
    return true;
}

// Made on first use, so a model that never deals with notifications needs no proxy. The early
// return also keeps configChanged from being connected twice. This service is on the session bus,
// unlike the daemons above.
void ApplicationsSettingsModel::ensureNotificationsProxy()
{
    if (m_notificationsProxy)
        return;
    m_notificationsProxy =
        new RuZylNotificationsConfigProxy(NotificationsService, NotificationsPath, QDBusConnection::sessionBus(), this);
    connect(m_notificationsProxy, &RuZylNotificationsConfigProxy::configChanged, this,
            &ApplicationsSettingsModel::onConfigChanged);
}

void ApplicationsSettingsModel::getAllowedNotificationsConfig()
{
    ensureNotificationsProxy();
    onReply(m_notificationsProxy->getList(), [this](const QDBusMessage &reply) {
        if (isError(reply)) {
            qCWarning(lcSettingsFramework).noquote()
                << "Failed to get notifications configs list. Error:" << reply.errorName() << reply.errorMessage();
            // With the map empty, data() shows the applications as enabled again.
            m_notificationsEnabled.clear();
            return;
        }
        const QVariantMap list = qdbus_cast<QVariantMap>(firstArgument(reply));
        bool changed = false;
        // Merges rather than replaces: applications missing from the answer keep their value. One
        // not known yet counts as a change even when it is enabled, the value data() already
        // assumed for it.
        for (auto it = list.cbegin(); it != list.cend(); ++it) {
            const bool enabled = it.value().toBool();
            const auto known = m_notificationsEnabled.constFind(it.key());
            if (known != m_notificationsEnabled.cend() && known.value() == enabled)
                continue;
            m_notificationsEnabled.insert(it.key(), enabled);
            changed = true;
        }
        if (!changed)
            return;
        emit allowedNotificationsChanged();
        emit selectedAppsChanged();
        notifyAllRows();
    });
}

void ApplicationsSettingsModel::setNotificationsEnabled(const QString &appID, bool enabled)
{
    ensureNotificationsProxy();
    onReply(m_notificationsProxy->setEnabled(appID, enabled), [this, appID, enabled](const QDBusMessage &reply) {
        if (isError(reply)) {
            qCWarning(lcSettingsFramework).noquote()
                << QStringLiteral("Failed to set notifications config for %1. Error:").arg(appID) << reply.errorName()
                << reply.errorMessage();
            return;
        }
        // Looked up when the reply comes, since a reset in between can move or remove the row.
        const int row = rowOfApplication(appID);
        if (row < 0) {
            qCWarning(lcSettingsFramework).noquote() << QStringLiteral("Cant find application: %1").arg(appID);
            return;
        }
        const auto known = m_notificationsEnabled.constFind(appID);
        // onConfigChanged may have recorded this change before the reply came; then the views
        // already know.
        if (known != m_notificationsEnabled.cend() && known.value() == enabled)
            return;
        m_notificationsEnabled.insert(appID, enabled);
        emit allowedNotificationsChanged();
        emit selectedAppsChanged();
        emit dataChanged(index(row), index(row), {NotificationsEnabledRole});
    });
}

void ApplicationsSettingsModel::onConfigChanged(const QString &appId, const QVariantMap &config)
{
    const int row = rowOfApplication(appId);
    if (row < 0) {
        qCWarning(lcSettingsFramework).noquote() << QStringLiteral("Cant find application: %1").arg(appId);
        return;
    }
    const auto enabled = config.constFind(QStringLiteral("enabled"));
    if (enabled == config.cend()) {
        qCWarning(lcSettingsFramework) << "Unknown config changed:" << config;
        return;
    }
    // Stored and signalled even when the value is the one already held.
    m_notificationsEnabled.insert(appId, enabled.value().toBool());
    emit allowedNotificationsChanged();
    emit selectedAppsChanged();
    emit dataChanged(index(row), index(row), {NotificationsEnabledRole});
}
