/*
 * Passes bus calls on to the shared task and notification managers under the caller identity given
 * in the arguments, and keeps no state of its own.
 */
#include "TaskHarness.h"

#include "Core/NotificationManager.h"
#include "Core/TaskManager.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Core;

TaskHarness::TaskHarness(QObject *parent)
    : QObject(parent)
{
}

// Qt D-Bus returns `message`, a non-const reference, as a second reply value after the code.
int TaskHarness::StartBackgroundTask(const QString &taskId, const QStringList &params, const QString &hintsJson,
                                     bool privileged, const QString &processId, QString &message)
{
    // Malformed JSON, or JSON that is not an object, yields empty hints rather than an error.
    const QVariantMap hints = QJsonDocument::fromJson(hintsJson.toUtf8()).object().toVariantMap();
    const Error error =
        TaskManager::instance()->startTask(ApplicationTaskId(taskId), params, {}, hints, {privileged, processId});
    message = error.message();
    return error.code();
}

int TaskHarness::StopBackgroundTask(const QString &taskId, bool mustDisable, bool privileged,
                                    const QString &processId, QString &message)
{
    const Error error = TaskManager::instance()->stopTask(ApplicationTaskId(taskId), mustDisable, {privileged, processId});
    message = error.message();
    return error.code();
}

void TaskHarness::PostProgress(double progress, const QString &processId)
{
    // D-Bus has no single-precision type, so progress arrives as a double and is narrowed here.
    emit NotificationManager::instance()->notificationProgressUpdated(float(progress), {false, processId});
}
