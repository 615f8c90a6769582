#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>

class QDBusServiceWatcher;

/// Waits until every one of a set of D-Bus names has been seen on a bus, then says so once.
class DBusServicesAwaiter : public QObject {
    Q_OBJECT
public:
    /// Nothing is asked of the bus before `start`. An empty list never completes.
    DBusServicesAwaiter(const QDBusConnection &connection, const QStringList &services, QObject *parent = nullptr);

    /// Counts the names registered now and follows those that register later; may complete at once.
    void start();

signals:
    void awaitCompleted();

public slots:
    void onServiceRegistered(const QString &service);

private:
    QDBusConnection m_connection;
    QSet<QString> m_awaited;
    QDBusServiceWatcher *m_watcher;
};
