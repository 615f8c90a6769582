#pragma once

#include "standin/Recorder.h"
#include "standin/Script.h"
#include "standin/Settings.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QObject>
#include <QStringList>
#include <memory>
#include <set>
#include <string>

namespace Platform::PeltoClient {

class PeltoClientStandIn;

/// The client's object "/peltoauth" on one peer connection; its adaptors carry the interfaces, so
/// that QtDBus answers introspection from them.
class PeerObject : public QObject {
    Q_OBJECT
public:
    PeerObject(PeltoClientStandIn &service, const QDBusConnection &connection, int number);

    /// Records the call and answers it as scripted, or with `fallback`.
    void answer(const QDBusMessage &message, const QVariant &fallback);
    PeltoClientStandIn &service() const { return m_service; }

private:
    PeltoClientStandIn &m_service;
    QDBusConnection m_connection;
    int m_number;
};

/// "ru.vt_orbeline.pelto_auth": the three calls of the identity service's client.
class AuthAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.vt_orbeline.pelto_auth")
public:
    explicit AuthAdaptor(PeerObject *parent);

public Q_SLOTS:
    QString checkPassword(const QString &userName, const QString &password, const QDBusMessage &message);
    QString validateCert(const QString &certificate, const QString &userName, const QString &pin,
                         const QDBusMessage &message);
    QStringList getCertList(const QDBusMessage &message);

private:
    PeerObject *m_object;
};

/// "ru.zyl.Talvor.StandIn.PeltoClientControl": tests have the client write its shared files as the
/// real client does, under its own user.
class ControlAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Talvor.StandIn.PeltoClientControl")
public:
    explicit ControlAdaptor(PeerObject *parent);

public Q_SLOTS:
    /// Writes "attempts" into "<shared directory>/<uid>.conf".
    void WriteAttempts(uint uid, int attempts);
    /// Writes "max-attempts" into "<shared directory>/current.conf".
    void WritePolicy(int maxAttempts);

private:
    PeerObject *m_object;
};

/// The client: listens on its socket and serves "/peltoauth" on every peer connection.
class PeltoClientStandIn : public QObject {
    Q_OBJECT
public:
    static const std::set<std::string> &serviceKeys();

    /// Reads the configuration; throws StandIn::SettingsError on a value it cannot use.
    PeltoClientStandIn(const StandIn::Settings &settings, const QString &socketPath);
    ~PeltoClientStandIn() override;

    /// Listens on the socket; throws on failure.
    void start();

    StandIn::Recorder &recorder() { return m_recorder; }
    StandIn::Script &script() { return m_script; }
    QStringList certs() const { return m_certs; }
    QString sharedDirectory() const { return m_sharedDirectory; }

private:
    StandIn::Recorder m_recorder;
    StandIn::Script m_script;
    QString m_socketPath;
    QString m_sharedDirectory;
    QStringList m_certs;
    std::unique_ptr<QDBusServer> m_server;
    int m_peers = 0;
};

} // namespace Platform::PeltoClient
