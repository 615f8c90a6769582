#pragma once

#include "Core/ApplicationLaunchData.h"
#include "Core/ApplicationTaskId.h"
#include "Core/HandlerFilters.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <memory>

class QUrl;

namespace Core {

class ApplicationRegistryPrivate;
class Manifest;

/// The catalogue of installed applications, read from the desktop files of the applications
/// directories and rebuilt whole whenever one of them changes; also the URL handler tables and the
/// user's default handlers. Main thread only.
class ApplicationRegistry : public QObject {
    Q_OBJECT

public:
    /// One declared background task.
    struct TaskInfo {
        ApplicationTaskId id{QString()};
        QString type;
        QString exec;
        QStringList permissions;
        QStringList conditions;
    };
    using NameAndIcon = QPair<QString, QString>;

    /// The registry of the process, created on first use.
    static ApplicationRegistry *instance();

    /// A registry of its own, scanned at once; the process normally uses instance().
    explicit ApplicationRegistry(QObject *parent = nullptr);
    ~ApplicationRegistry() override;

    void reload();

    // References stay good until the next scan.
    QString desktopFile(const ApplicationId &applicationId) const;
    QString certificateId(const ApplicationId &applicationId) const;
    const ApplicationLaunchData &launchData(const ApplicationId &applicationId) const;
    bool isSingleInstance(const ApplicationId &applicationId) const;
    const NameAndIcon &nameAndIcon(const ApplicationId &applicationId) const;
    bool handlesIntent(const ApplicationId &applicationId, const QString &intentName) const;
    /// Tasks in name order.
    QList<TaskInfo> tasks(const ApplicationId &applicationId) const;
    const TaskInfo &taskInfo(const ApplicationTaskId &taskId) const;
    /// 0, 1 or 2: whether the application's media may keep playing in the background.
    int backgroundMediaPolicy(const ApplicationId &applicationId) const;
    const Manifest &manifest(const ApplicationId &applicationId) const;

    QList<TaskInfo> tasksByType(const QString &type) const;
    QStringList handlersForIntent(const QString &intentName) const;
    ApplicationId applicationIdForDesktopFile(const QString &path) const;
    /// Registered application ids in id order.
    QStringList applicationIds() const;
    /// The intent names the application declares, sorted.
    QStringList intents(const ApplicationId &applicationId) const;

    /// Handlers in stage order: scheme, URL, MIME type, MIME ancestors.
    QStringList handlersForUri(const QUrl &url, const HandlerFilters &filters = {}) const;
    QString defaultHandlerForUrl(const QUrl &url) const;
    void setDefaultHandlerForUri(const QUrl &url, const ApplicationId &applicationId);
    void removeDefaultHandlers(const ApplicationId &applicationId);

signals:
    /// Emitted at the end of every scan.
    void manifestsChanged();

private:
    friend class ApplicationRegistryPrivate;
    std::unique_ptr<ApplicationRegistryPrivate> d;
};

} // namespace Core
