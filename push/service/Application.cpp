/*
 * Keeps application registrations in one SQL table and mirrors its rows in Application objects.
 * Apart from the schema statements, SQL goes through run(), whose query stays active when
 * execution worked, and the methods test exactly that. Database work uses Qt's default connection,
 * so initializeStorage() has to succeed before rows are read or written. The constructor that
 * takes a caller inserts a row, loadAll() rebuilds objects from rows, and the setters address
 * their row by application id and owner together. The static removals change the table alone;
 * objects already loaded stay as they are.
 */
#include "service/Application.h"

#include "service/CallerProcess.h"
#include "service/UserManager.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

Q_LOGGING_CATEGORY(lcApplications, "push.applications")

const QString TableName = QStringLiteral("applications");

const QHash<qint32, QList<Application::Feature>> &featuresByVersion()
{
    // The lookup is by exact version: one without an entry here has no features. Version 1
    // therefore has none, and a new version 3 would have to list PublishNotification again.
    static const QHash<qint32, QList<Application::Feature>> table{{2, {Application::PublishNotification}}};
    return table;
}

/// Runs a statement with its positional values; the query tells how it went.
QSqlQuery run(const QString &statement, const QVariantList &values)
{
    QSqlQuery query;
    // Values are bound in list order to the question marks, so the two orders must match. After a
    // failed prepare exec() fails too, so one isActive() test by the caller covers both steps.
    query.prepare(statement);
    for (const auto &value : values)
        query.addBindValue(value);
    query.exec();
    return query;
}

/// The column is UNIQUE: an empty text could be held by one row only, NULL by any number.
QVariant registrationIdValue(const QString &registrationId)
{
    // A QVariant made from the type alone is null and gets bound as SQL NULL.
    return registrationId.isEmpty() ? QVariant(QVariant::String) : QVariant(registrationId);
}

} // namespace

// Valid from the start because the row already exists. The bus name stays empty until setService()
// is called.
Application::Application(quint32 ownerId, bool autolaunch, qint32 apiVersion, const QString &applicationId,
                         const QString &executable, const QString &name, const QString &registrationId)
    : m_valid(true)
    , m_applicationId(applicationId)
    , m_ownerId(ownerId)
    , m_executable(executable)
    , m_name(name)
    , m_registrationId(registrationId)
    , m_autolaunch(autolaunch)
    , m_apiVersion(apiVersion)
{
}

// The API version comes from the member's initializer, 2, so a new registration has
// PublishNotification at once. Autolaunch starts on only for uids from firstUserId() upwards. The
// insert has to come last, since it writes the fields set here.
Application::Application(const QString &applicationId, const CallerProcess &caller)
    : m_applicationId(applicationId)
    , m_ownerId(caller.uid)
    , m_service(caller.service)
    , m_executable(caller.executable)
    , m_name(caller.executableName())
    , m_autolaunch(caller.uid >= System::UserManager::firstUserId())
{
    createEntry();
}

Application::~Application() = default;

void Application::createEntry()
{
    qCDebug(lcApplications) << "Creating new application" << m_applicationId << "entry";
    // Linux appends this suffix to the path of a running executable whose file was removed or
    // replaced. Such a path must not be stored as the application's program, so no row is written
    // and the object stays invalid.
    if (m_executable.endsWith(QLatin1String("(deleted)"))) {
        qCWarning(lcApplications) << "Can not process requests from this application right now";
        return;
    }
    const auto query = run(QStringLiteral("INSERT INTO applications (ownerId, applicationId, applicationExecutable, "
                                          "applicationName, autolaunch, apiVersion)VALUES (?, ?, ?, ?, ?, ?);"),
                           {m_ownerId, m_applicationId, m_executable, m_name, m_autolaunch, m_apiVersion});
    if (!query.isActive()) {
        qCWarning(lcApplications) << "Can not create" << m_applicationId << "entry" << query.lastError().text();
        return;
    }
    m_valid = true;
}

QString Application::registrationId()
{
    if (!m_registrationId.isEmpty())
        return m_registrationId;
    auto query = run(QStringLiteral("SELECT registrationId FROM applications WHERE applicationId = ? AND ownerId = ?;"),
                     {m_applicationId, m_ownerId});
    if (!query.isActive()) {
        qCWarning(lcApplications) << "Failed to get registrtionId for" << m_applicationId << query.lastError().text();
        return {};
    }
    // A missing row and a NULL column both end as an empty string, which is why the next call asks
    // the table again.
    m_registrationId = query.next() ? query.value(0).toString() : QString();
    return m_registrationId;
}

// The column name becomes part of the SQL text, as placeholders can stand only for values; pass
// literals here, never outside input. True means the statement ran, which is also the case when no
// row matched.
bool Application::updateColumn(const char *column, const QVariant &value, const char *failure)
{
    const auto query = run(QStringLiteral("UPDATE applications SET %1 = ? WHERE applicationId = ? AND ownerId = ?;")
                               .arg(QLatin1String(column)),
                           {value, m_applicationId, m_ownerId});
    if (!query.isActive())
        qCWarning(lcApplications) << failure << m_applicationId << query.lastError().text();
    return query.isActive();
}

// An empty id clears the column to NULL. An id that another row already holds breaks the UNIQUE
// rule: the update fails, false is returned and the field keeps its old value.
bool Application::setRegistrationId(const QString &registrationId)
{
    if (!updateColumn("registrationId", registrationIdValue(registrationId), "Failed to update registrationId for"))
        return false;
    m_registrationId = registrationId;
    return true;
}

bool Application::setApiVersion(qint32 version)
{
    // An unchanged version counts as success without a database write.
    if (version == m_apiVersion)
        return true;
    if (!updateColumn("apiVersion", version, "Failed to update notifications requirement for"))
        return false;
    m_apiVersion = version;
    return true;
}

bool Application::setAutolaunch(bool autolaunch)
{
    if (!updateColumn("autolaunch", autolaunch, "Failed to update autolaunch for"))
        return false;
    m_autolaunch = autolaunch;
    return true;
}

bool Application::hasFeature(Feature feature) const
{
    return featuresByVersion().value(m_apiVersion).contains(feature);
}

void Application::addPendingPush(const Talvor::PushNotifications::PendingPush &push)
{
    // The set holds equal pushes once, so adding the same push twice leaves one entry.
    m_pendingPushes.insert(push);
}

QSet<Talvor::PushNotifications::PendingPush> Application::takePendingPushes()
{
    // The exchange empties the member while handing over its content, so each push is given out
    // once and a second call returns an empty set.
    return std::exchange(m_pendingPushes, {});
}

bool Application::initializeStorage()
{
    auto database = QSqlDatabase::database();
    if (!database.isValid() || !database.isOpen()) {
        qCCritical(lcApplications) << "Failed to setup storage:" << database.lastError().text();
        return false;
    }
    if (!database.tables(QSql::Tables).contains(TableName)) {
        QSqlQuery query;
        if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + TableName +
                        QStringLiteral("(ownerId INTEGER NOT NULL,applicationId TEXT NOT NULL,"
                                       "applicationExecutable TEXT NOT NULL,applicationName TEXT NOT NULL,"
                                       "registrationId TEXT UNIQUE,autolaunch INTEGER NOT NULL,"
                                       "apiVersion INTEGER NOT NULL,PRIMARY KEY (ownerId, applicationId));"))) {
            qCCritical(lcApplications) << "Failed to create storage:" << query.lastError().text();
            return false;
        }
    }
    // Tables created above already have this column, so only older ones are altered. Their
    // existing rows get version 1, which enables no features until setApiVersion() raises it.
    if (!database.record(TableName).contains(QStringLiteral("apiVersion"))) {
        QSqlQuery query;
        if (!query.exec(QStringLiteral("ALTER TABLE ") + TableName +
                        QStringLiteral(" ADD COLUMN apiVersion INTEGER DEFAULT 1;"))) {
            qCCritical(lcApplications) << "Failed to fix storage:" << query.lastError().text();
            return false;
        }
    }
    return true;
}

// For user 100000 this reads the rows of owner 100000 and of all owners below it. Two owners may
// have registered the same application id, hence the multi-hash. A failed query gives an empty
// hash, as an empty table does; only the log tells them apart.
QMultiHash<QString, Application *> Application::loadAll(quint32 user)
{
    auto query = run(QStringLiteral("SELECT ownerId, autolaunch, apiVersion, applicationId, applicationExecutable, "
                                    "applicationName, registrationId FROM applications WHERE ownerId < 100000 OR "
                                    "ownerId = ?;"),
                     {user});
    QMultiHash<QString, Application *> applications;
    if (!query.isActive()) {
        qCWarning(lcApplications) << "Failed to load applications info" << query.lastError().text();
        return applications;
    }
    while (query.next()) {
        const auto applicationId = query.value(QStringLiteral("applicationId")).toString();
        applications.insert(applicationId,
                            new Application(query.value(QStringLiteral("ownerId")).toUInt(),
                                            query.value(QStringLiteral("autolaunch")).toBool(),
                                            query.value(QStringLiteral("apiVersion")).toInt(), applicationId,
                                            query.value(QStringLiteral("applicationExecutable")).toString(),
                                            query.value(QStringLiteral("applicationName")).toString(),
                                            query.value(QStringLiteral("registrationId")).toString()));
    }
    return applications;
}

int Application::countOwned(quint32 user)
{
    auto query = run(QStringLiteral("SELECT COUNT(*) FROM applications WHERE ownerId = ?;"), {user});
    // COUNT gives one row even when nothing matches, so 0 means no records and differs from the -1
    // of a failure.
    if (!query.isActive() || !query.next()) {
        qCWarning(lcApplications) << "Failed to count applications of user" << user << query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

// Deleting nothing is a success too; false means that the statement failed.
bool Application::removeUserApplications(quint32 user)
{
    const auto query = run(QStringLiteral("DELETE FROM applications WHERE ownerId = ?;"), {user});
    if (!query.isActive()) {
        qCWarning(lcApplications) << "Failed to remove user" << user << "applications" << query.lastError().text();
        return false;
    }
    return true;
}

// Matches the stored executable file name, not the application id, and does so for every owner:
// "mail" removes the rows of all users who registered a program of that name.
bool Application::removeApplicationsByName(const QString &name)
{
    const auto query = run(QStringLiteral("DELETE FROM applications WHERE applicationName = ?;"), {name});
    if (!query.isActive()) {
        qCWarning(lcApplications) << "Failed to remove" << name << "applications" << query.lastError().text();
        return false;
    }
    return true;
}
