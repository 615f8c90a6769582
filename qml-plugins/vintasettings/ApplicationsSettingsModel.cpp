#include "ApplicationsSettingsModel.h"

#include "ApplicationItem.h"
#include "PluginRegistry.h"
#include "SettingsLog.h"
#include "TreeItem.h"

#include <QFileInfo>
#include <QQmlEngine>
#include <didizurodud-uz5/LauncherFolderModel.h>
#include <didizurodud-uz5/LauncherItem.h>
#include <kestrane_access_control.h>
#include <mlite5/MGConfItem.h>
#include <unistd.h>

namespace {
const QString MaskedSettingsKey = QStringLiteral("/apps/vinta-settings/maskedSettings");
const QString DesktopSuffix = QStringLiteral(".desktop");
const QString TerminalFileId = QStringLiteral("tapterm.desktop");
constexpr int DefaultUpdateDelayMs = 1000;

QString desktopId(const QString &fileId)
{
    return QString(fileId).remove(DesktopSuffix);
}
} // namespace

ApplicationsSettingsModel::ApplicationsSettingsModel(QObject *parent)
    : ApplicationsSettingsModel(PluginRegistry::instance(), DefaultUpdateDelayMs, parent)
{
}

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

void ApplicationsSettingsModel::scheduleUpdate()
{
    m_updateTimer.start(m_updateDelayMs);
}

void ApplicationsSettingsModel::launcherModelReset()
{
    beginResetModel();
    qDeleteAll(m_items);
    m_items.clear();
    m_allowlist.clear();
    m_autostartList.clear();

    LauncherFolderModel *previous = m_connectedModel;
    m_connectedModel = nullptr;
    if (previous && previous != m_applications)
        disconnect(previous, nullptr, this, nullptr);
    if (m_applications) {
        m_connectedModel = m_applications;
        if (m_applications != previous) {
            connect(m_connectedModel, &QAbstractItemModel::rowsInserted, this,
                    &ApplicationsSettingsModel::scheduleUpdate);
            connect(m_connectedModel, &QAbstractItemModel::rowsMoved, this, &ApplicationsSettingsModel::scheduleUpdate);
            connect(m_connectedModel, &QAbstractItemModel::rowsRemoved, this,
                    &ApplicationsSettingsModel::scheduleUpdate);
            connect(m_connectedModel, &QAbstractItemModel::modelReset, this,
                    &ApplicationsSettingsModel::launcherModelReset);
            connect(m_connectedModel, &QObject::destroyed, this, [this] { m_connectedModel = nullptr; });
        }
        fillFromLauncherModel();
    }

    emit countChanged();
    endResetModel();
}

void ApplicationsSettingsModel::fillFromLauncherModel()
{
    const QStringList masked = m_maskedSettings->value().toStringList();
    for (int row = 0; row < m_applications->rowCount(); ++row) {
        auto *launcherItem = qobject_cast<LauncherItem *>(m_applications->get(row));
        if (!launcherItem)
            continue;
        auto *item = new ApplicationItem(launcherItem, m_applicationsSection, this);
        if (isHidden(item, masked))
            item->deleteLater();
        else
            m_items.append(item);
    }
}

bool ApplicationsSettingsModel::isHidden(const ApplicationItem *item, const QStringList &masked) const
{
    if (masked.contains(item->fileName()))
        return true;
    // The terminal is listed only for the administrators.
    return item->fileId() == TerminalFileId && !kestrane_access_control_hasgroup(m_uid, "kestrane-system");
}

QString ApplicationsSettingsModel::iconOf(const QString &desktopFile) const
{
    for (const ApplicationItem *item : m_items) {
        if (QFileInfo(item->fileName()).fileName() == desktopFile)
            return item->iconId();
    }
    return {};
}

QObject *ApplicationsSettingsModel::objectForPath(const QString &path) const
{
    for (ApplicationItem *item : m_items) {
        if (item->fileName() == path) {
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
