#pragma once

#include <QAbstractListModel>
#include <QDBusPendingCall>
#include <QHash>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QTimer>
#include <functional>

class ApplicationItem;
class LauncherFolderModel;
class MGConfItem;
class PluginRegistry;
class QDBusConnection;
class QDBusMessage;
class RuZylNotificationsConfigProxy;
class TreeItem;

/// The applications the launcher shows, each paired with its settings entry, with the per-user
/// settings kept for it by the sandbox, autostart and notifications services.
class ApplicationsSettingsModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *applications READ applications WRITE setApplications NOTIFY applicationsChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QStringList selectedApps READ selectedApps NOTIFY selectedAppsChanged)
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(int filterMode READ filterMode WRITE setFilterMode NOTIFY filterModeChanged)
    Q_PROPERTY(bool filterModeEnabled READ filterModeEnabled WRITE setFilterModeEnabled NOTIFY filterModeEnabledChanged)

public:
    enum ApplicationsFilterModeTypes { AllowedOnly = 0, AutostartedOnly = 1 };
    Q_ENUM(ApplicationsFilterModeTypes)

    enum ApplicationRoles {
        SectionRole = Qt::UserRole + 1,
        IconIdRole,
        IconModeRole,
        NameRole,
        FilePathRole,
        SandboxedRole,
        FileIdRole,
        AllowedRole,
        AlwaysAllowedRole,
        AutostartedRole,
        ApplicationIdRole,
        NotificationsEnabledRole
    };
    Q_ENUM(ApplicationRoles)

    explicit ApplicationsSettingsModel(QObject *parent = nullptr);
    /// `updateDelayMs` debounces the resets that launcher rows and masked settings cause.
    ApplicationsSettingsModel(PluginRegistry *registry, int updateDelayMs, QObject *parent);
    ~ApplicationsSettingsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void classBegin() override {}
    void componentComplete() override;

    QObject *applications() const;
    void setApplications(QObject *applications);
    uint uid() const { return m_uid; }
    void setUid(uint uid);
    int filterMode() const { return m_filterMode; }
    void setFilterMode(int filterMode);
    /// The selection of the filter mode: the allowlist or the autostart list.
    QStringList selectedApps() const;
    /// Whether the feature behind the filter mode is on; in AllowedOnly mode every read asks the
    /// sandbox daemon and waits for its answer.
    bool filterModeEnabled();
    void setFilterModeEnabled(bool enabled);

    /// The icon of the first row whose desktop file has this file name.
    Q_INVOKABLE QString iconOf(const QString &desktopFile) const;
    Q_INVOKABLE QObject *objectForPath(const QString &path) const;
    Q_INVOKABLE QString firstObjectPath() const;
    Q_INVOKABLE void toggleSelectedApp(const QString &fileId);
    Q_INVOKABLE void selectAllApps();
    Q_INVOKABLE void clearSelectedApps();
    Q_INVOKABLE void applyPolicyRules(const QStringList &apps);
    Q_INVOKABLE void getAllowedNotificationsConfig();
    Q_INVOKABLE void setNotificationsEnabled(const QString &appID, bool enabled);

public slots:
    void scheduleUpdate();
    void launcherModelReset();

signals:
    void applicationsChanged();
    void countChanged();
    void uidChanged();
    void allowlistEnabledChanged();
    void autostartEnabledChanged();
    void allowlistChanged();
    void autostartListChanged();
    void alwaysAllowedApplicationsChanged();
    void filterModeEnabledChanged();
    void filterModeChanged();
    void selectedAppsChanged();
    void allowedNotificationsChanged();

private:
    void fillFromLauncherModel();
    bool isHidden(const ApplicationItem *item, const QStringList &masked) const;
    bool isUidValid() const;
    bool autostartEnabled() const;
    void notifyAllRows();
    int rowOfApplication(const QString &applicationId) const;
    /// Sends the call and runs `handle` with its reply once it arrives, unless the model is gone.
    void callAsync(const QDBusMessage &call, const QDBusConnection &bus,
                   std::function<void(const QDBusMessage &)> handle);
    void onReply(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> handle);

    /// Asks for a list on the system bus: an error reply is logged after `failure` and empties the
    /// list; an answer that differs from it goes to `store`.
    void fetchList(const QDBusMessage &call, QStringList ApplicationsSettingsModel::*list, const QString &failure,
                   std::function<void(const QStringList &)> store);
    void requestAllowlist();
    void requestAutostartList();
    void requestAlwaysAllowedApplications();
    void sendAllowlist();
    bool queryAllowlistEnabled();
    void setAllowlistEnabled(bool enabled);
    void syncAutostart(const QStringList &target);
    void setAutostart(const QString &id, bool enabled);
    bool needsPermissionGrant(const QString &id) const;
    bool grantDeclaredPermissions(const QString &id) const;
    void ensureNotificationsProxy();
    void onConfigChanged(const QString &appId, const QVariantMap &config);

    MGConfItem *m_maskedSettings;
    QList<ApplicationItem *> m_items;
    QPointer<LauncherFolderModel> m_applications;
    TreeItem *m_applicationsSection = nullptr;
    QTimer m_updateTimer;
    int m_updateDelayMs;
    LauncherFolderModel *m_connectedModel = nullptr;
    bool m_completed = false;
    uint m_uid;
    int m_filterMode = -1;
    bool m_allowlistEnabled = false;
    QStringList m_allowlist;
    QStringList m_autostartList;
    QStringList m_alwaysAllowedApplications;
    QHash<QString, bool> m_notificationsEnabled;
    RuZylNotificationsConfigProxy *m_notificationsProxy = nullptr;
};
