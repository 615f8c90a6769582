#pragma once

#include "service/Application.h"

#include <QSqlDatabase>
#include <QString>

namespace PushTest {

/// The registration store's default "QSQLITE" connection on a file of the test's, with its table
/// made; closed and removed when it goes.
class ApplicationsDatabase {
public:
    explicit ApplicationsDatabase(const QString &path)
        : m_database(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE")))
    {
        m_database.setDatabaseName(path);
        m_ready = m_database.open() && Application::initializeStorage();
    }
    ApplicationsDatabase(const ApplicationsDatabase &) = delete;
    ApplicationsDatabase &operator=(const ApplicationsDatabase &) = delete;
    ~ApplicationsDatabase()
    {
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    }

    bool ready() const { return m_ready; }
    QSqlDatabase &connection() { return m_database; }

private:
    QSqlDatabase m_database;
    bool m_ready = false;
};

} // namespace PushTest
