#pragma once

#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace Core {

class UserSettingsPrivate;

/// The user's "user-settings.json": the tasks to register again at every start.
class UserSettings {
public:
    struct AutostartedTask {
        QStringList params;
        QStringList environment;
        QVariantMap hints;
        QVariantMap conditionData;
    };

    UserSettings();
    ~UserSettings();

    /// By full task id.
    QMap<QString, AutostartedTask> autostartedTasks() const;
    void setAutostartedTask(const QString &taskId, const AutostartedTask &task);
    void removeAutostartedTask(const QString &taskId);

private:
    std::unique_ptr<UserSettingsPrivate> d;
};

} // namespace Core
