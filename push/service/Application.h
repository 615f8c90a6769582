#pragma once

#include "service/PendingPush.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

struct CallerProcess;

/// One application registered for pushes: its row in the "applications" table of the default
/// "QSQLITE" connection, and, in memory only, the bus name it last called from and its unfetched pushes.
class Application {
public:
    /// Features that an API version enables.
    enum Feature {
        /// The daemon asks the launcher to show a push that has a title or a message.
        PublishNotification = 0,
    };

    /// A record read from the table.
    Application(quint32 ownerId, bool autolaunch, qint32 apiVersion, const QString &applicationId,
                const QString &executable, const QString &name, const QString &registrationId);
    /// A new registration by `caller`: inserts its row; `isValid` tells whether that worked.
    Application(const QString &applicationId, const CallerProcess &caller);
    virtual ~Application();

    bool isValid() const { return m_valid; }
    QString applicationId() const { return m_applicationId; }
    quint32 ownerId() const { return m_ownerId; }
    QString service() const { return m_service; }
    void setService(const QString &service) { m_service = service; }
    QString executable() const { return m_executable; }
    QString name() const { return m_name; }
    bool autolaunch() const { return m_autolaunch; }
    qint32 apiVersion() const { return m_apiVersion; }

    /// The stored registration id; an empty one is looked up in the table again at each call.
    QString registrationId();
    /// The setters write the row first and change the field only when that worked.
    bool setRegistrationId(const QString &registrationId);
    bool setApiVersion(qint32 version);
    bool setAutolaunch(bool autolaunch);

    bool hasFeature(Feature feature) const;

    void addPendingPush(const Talvor::PushNotifications::PendingPush &push);
    QSet<Talvor::PushNotifications::PendingPush> takePendingPushes();

    /// Opens the default connection and brings the table to the current schema.
    static bool initializeStorage();
    /// The records a user sees, by application id: its own and those of system users, one per owner;
    /// the caller owns them.
    static QMultiHash<QString, Application *> loadAll(quint32 user);
    /// How many records the user owns; -1 when the table cannot tell.
    static int countOwned(quint32 user);
    static bool removeUserApplications(quint32 user);
    static bool removeApplicationsByName(const QString &name);

private:
    void createEntry();
    /// Writes one column of the row; logs `failure` with the error when that does not work.
    bool updateColumn(const char *column, const QVariant &value, const char *failure);

    bool m_valid = false;
    QString m_applicationId;
    quint32 m_ownerId = 0;
    QString m_service;
    QString m_executable;
    QString m_name;
    QString m_registrationId;
    bool m_autolaunch = false;
    qint32 m_apiVersion = 2;
    QSet<Talvor::PushNotifications::PendingPush> m_pendingPushes;
};
