#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QTimer>

class ApplicationItem;
class LauncherFolderModel;
class MGConfItem;
class PluginRegistry;
class TreeItem;

/// The applications the launcher shows, each paired with its settings entry, with the per-user
/// settings kept for it by the sandbox, autostart and notifications services.
class ApplicationsSettingsModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *applications READ applications WRITE setApplications NOTIFY applicationsChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)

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

    /// The icon of the first row whose desktop file has this file name.
    Q_INVOKABLE QString iconOf(const QString &desktopFile) const;
    Q_INVOKABLE QObject *objectForPath(const QString &path) const;
    Q_INVOKABLE QString firstObjectPath() const;

public slots:
    void scheduleUpdate();
    void launcherModelReset();

signals:
    void applicationsChanged();
    void countChanged();
    void uidChanged();

private:
    void fillFromLauncherModel();
    bool isHidden(const ApplicationItem *item, const QStringList &masked) const;

    MGConfItem *m_maskedSettings;
    QList<ApplicationItem *> m_items;
    QPointer<LauncherFolderModel> m_applications;
    TreeItem *m_applicationsSection = nullptr;
    QTimer m_updateTimer;
    int m_updateDelayMs;
    LauncherFolderModel *m_connectedModel = nullptr;
    bool m_completed = false;
    uint m_uid;
    QStringList m_allowlist;
    QStringList m_autostartList;
    QStringList m_alwaysAllowedApplications;
    QHash<QString, bool> m_notificationsEnabled;
};
