#pragma once

#include "ClientInfo.h"
#include "Core/ApplicationTaskId.h"
#include "Core/Error.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace Core {

class TaskManagerPrivate;

/// Runs the background tasks that applications declare, whenever their start conditions hold.
class TaskManager : public QObject {
    Q_OBJECT
public:
    static TaskManager *instance();
    explicit TaskManager(QObject *parent = nullptr);
    ~TaskManager() override;

    /// Registers the remembered tasks once the runtime controller is initialized.
    void initialize();
    /// Code 0 when the task is registered; it may not have started yet.
    Error startTask(const ApplicationTaskId &id, const QStringList &params, const QStringList &environment,
                    const QVariantMap &hints, const ClientInfo &client);
    Error stopTask(const ApplicationTaskId &id, bool mustDisable, const ClientInfo &client);

private:
    std::unique_ptr<TaskManagerPrivate> d;
};

} // namespace Core
