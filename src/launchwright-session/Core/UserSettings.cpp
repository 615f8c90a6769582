/*
 * Keeps the remembered tasks as one JSON object in memory and mirrors it to a file. The file is
 * read once, at construction; later lookups are answered from memory. Each change replaces the
 * task member in that object and marks it dirty, which queues a single write for the next turn of
 * the event loop. The destructor writes a change that is still waiting.
 */
#include "UserSettings.h"

#include "CGroupHint.h"
#include "UserSettingsPrivate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace Core {
namespace {

const QString tasksKey = QStringLiteral("autostartedTasks");
// Both the hint's name and its JSON member name; the one hint that needs a conversion of its own
// in each direction.
const QString cgroupsKey = QStringLiteral("CGroups");

// Copies each hint through Qt's own variant conversion except the cgroup settings, a custom type
// that is spelled out as an object of strings. A setting of "256" for "cpu.shares" becomes
// {"CGroups": {"cpu.shares": "256"}}.
QJsonObject hintsToJson(const QVariantMap &hints)
{
    QJsonObject json;
    for (auto hint = hints.begin(); hint != hints.end(); ++hint) {
        if (hint.key() != cgroupsKey) {
            json.insert(hint.key(), QJsonValue::fromVariant(hint.value()));
            continue;
        }
        QJsonObject cgroups;
        const CGroupController::Settings settings = cgroupSettingsFromHint(hint.value());
        for (auto item = settings.begin(); item != settings.end(); ++item)
            cgroups.insert(item.key(), QString::fromUtf8(item.value().constData()));
        json.insert(cgroupsKey, cgroups);
    }
    return json;
}

// The inverse of hintsToJson: rebuilds the cgroup settings type from its JSON object.
QVariantMap hintsFromJson(const QJsonObject &json)
{
    QVariantMap hints;
    // Qt reads a whole JSON number as an integer; the settings' readers get every number as a double.
    for (auto member = json.begin(); member != json.end(); ++member)
        hints.insert(member.key(), member->isDouble() ? QVariant(member->toDouble()) : member->toVariant());
    // The loop above has already stored this member as a plain map; the insert below replaces it
    // with the typed settings. A value that is not an object yields empty settings.
    if (json.contains(cgroupsKey)) {
        CGroupController::Settings settings;
        const QJsonObject cgroups = json.value(cgroupsKey).toObject();
        for (auto item = cgroups.begin(); item != cgroups.end(); ++item)
            settings.insert(item.key(), item.value().toString().toUtf8());
        hints.insert(cgroupsKey, QVariant::fromValue(settings));
    }
    return hints;
}

// A value that is not an array gives an empty list, and an item that is not a string becomes an
// empty string, so the other items keep their positions.
QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

UserSettingsPrivate::UserSettingsPrivate()
{
    readFile();
}

UserSettingsPrivate::~UserSettingsPrivate()
{
    // Qt discards a queued call when its receiver is destroyed, so a save still waiting in the
    // event loop has to happen here.
    saveIfDirty();
}

// The folder depends on the organization and application names, so these must be set before the
// first use.
QString UserSettingsPrivate::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/user-settings.json");
}

// Queues at most one save for a burst of changes: three tasks set in a row find the flag already
// set after the first and end in one write that holds all three.
void UserSettingsPrivate::markDirty()
{
    if (dirty)
        return;
    dirty = true;
    // Looked up by name at run time, so saveIfDirty must stay invokable and a rename has to be
    // made here too.
    QMetaObject::invokeMethod(this, "saveIfDirty", Qt::QueuedConnection);
}

void UserSettingsPrivate::saveIfDirty()
{
    if (!dirty)
        return;
    writeFile();
    dirty = false;
}

// A file that cannot be opened, as on a first start, leaves the object empty and is only logged.
void UserSettingsPrivate::readFile()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Couldn't read config file" << file.fileName();
        return;
    }
    // Text that does not parse, or whose top level is not an object, also gives an empty object.
    json = QJsonDocument::fromJson(file.readAll()).object();
}

void UserSettingsPrivate::writeFile()
{
    const QString path = filePath();
    // QSaveFile does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Writes to a temporary file that replaces the real one on commit, so an interrupted write
    // leaves the previous content in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Couldn't create config file" << path;
        return;
    }
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

UserSettings::UserSettings()
    : d(std::make_unique<UserSettingsPrivate>())
{
}

UserSettings::~UserSettings() = default;

QMap<QString, UserSettings::AutostartedTask> UserSettings::autostartedTasks() const
{
    QMap<QString, AutostartedTask> tasks;
    const QJsonObject members = d->json.value(tasksKey).toObject();
    for (auto member = members.begin(); member != members.end(); ++member) {
        const QJsonObject entry = member.value().toObject();
        // Filled by position, so the order must follow the struct's fields; params and environment
        // have the same type, and swapping them would still compile.
        tasks.insert(member.key(), {stringList(entry.value(QStringLiteral("params"))),
                                    stringList(entry.value(QStringLiteral("environment"))),
                                    hintsFromJson(entry.value(QStringLiteral("hints")).toObject()),
                                    entry.value(QStringLiteral("conditionData")).toObject().toVariantMap()});
    }
    return tasks;
}

void UserSettings::setAutostartedTask(const QString &taskId, const AutostartedTask &task)
{
    // toObject returns a copy, so the changed members must be inserted back into the document
    // below. An existing entry for the same id is replaced whole, not merged.
    QJsonObject members = d->json.value(tasksKey).toObject();
    members.insert(taskId,
                   QJsonObject{{QStringLiteral("params"), QJsonArray::fromStringList(task.params)},
                               {QStringLiteral("environment"), QJsonArray::fromStringList(task.environment)},
                               {QStringLiteral("hints"), hintsToJson(task.hints)},
                               {QStringLiteral("conditionData"), QJsonObject::fromVariantMap(task.conditionData)}});
    d->json.insert(tasksKey, members);
    d->markDirty();
}

void UserSettings::removeAutostartedTask(const QString &taskId)
{
    QJsonObject members = d->json.value(tasksKey).toObject();
    // An unknown id changes nothing, so it causes no write.
    if (!members.contains(taskId))
        return;
    members.remove(taskId);
    d->json.insert(tasksKey, members);
    d->markDirty();
}

} // namespace Core
