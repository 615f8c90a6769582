#pragma once

#include "DBus/Context.h"
#include "DBus/Types.h"

#include <QString>
#include <QVariantMap>
#include <memory>
#include <sys/types.h>

namespace Core {
struct ApplicationRecord;
}

namespace DBus {

class ControlPrivate;

/// "ru.zyl.Launchwright.Control1": starts, ends and lists applications and announces their starts,
/// ends and state changes; one object on both buses.
class Control : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Control1")
public:
    explicit Control(QObject *parent = nullptr);
    ~Control() override;

signals:
    void Started(const QString &appInstanceId, const QVariantMap &details);
    void Terminated(const QString &appInstanceId, const QVariantMap &details);
    void StateChanged(const QString &appInstanceId, const QVariantMap &details);
    void SelectedByOom(const QString &processId);

public slots:
    void Reload();
    /// Replies later with the instance id and its details.
    void Start(const QString &appId);
    void StartDebug(const QString &appId, const QVariantMap &debugParams);
    void Terminate(const QString &appInstanceId);
    QVector<Launchwright::RunningApplication> GetRunningApplications(QVector<Launchwright::RunningService> &services);

private:
    void onApplicationStarted(const Core::ApplicationRecord &record);
    void onApplicationTerminated(const QString &id, pid_t pid, int exitStatus, int stopReason);
    void onApplicationStateChanged(const QString &id, int state);

    friend class ControlPrivate;
    std::unique_ptr<ControlPrivate> d;
};

} // namespace DBus
