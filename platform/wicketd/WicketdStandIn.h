#pragma once

#include "DialogClients.h"
#include "standin/Recorder.h"
#include "standin/Script.h"
#include "standin/Settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QMap>
#include <QObject>
#include <QVariantMap>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Platform::Wicketd {

class MethodHost;

/// The authentication daemon as its clients meet it: the main and Settings objects on a peer
/// socket, the Devlock object and the bus name on the system bus, and a control object through
/// which tests make it signal, send a dialog its next step, leave and return.
class WicketdStandIn : public QObject {
    Q_OBJECT
public:
    /// Configuration keys of the service besides "record" and "methods".
    static const std::set<std::string> &serviceKeys();

    /// Reads the configuration; throws StandIn::SettingsError on a value it cannot use.
    WicketdStandIn(const StandIn::Settings &settings, QDBusConnection bus);
    ~WicketdStandIn() override;

    /// Listens on the socket, exports the system-bus objects and takes the name; throws on failure.
    void start();

    /// Answers a call to one of the exported objects; false leaves it to QtDBus.
    bool handle(const QDBusMessage &message, const QDBusConnection &connection);

private:
    struct Peer {
        QString name;
        int number;
    };

    void listen();
    void closeSocket();
    void takeName();
    void exportPeerObjects(const QDBusConnection &connection);
    void record(const QDBusMessage &message, const QString &sender);
    void answer(const QDBusMessage &message, QDBusConnection connection, const QString &sender);
    QDBusMessage serviceReply(const QDBusMessage &message, const QDBusConnection &connection,
                              const StandIn::Behaviour &behaviour, std::vector<QDBusMessage> &signalsAfter);
    void runAttempt(const QDBusConnection &connection, const QVariantMap &params);
    void notifyOptionChanged(const QString &method, uint uid, const QString &name, const QVariant &value);
    QVariant methodAnswer(const QString &method, const QVariantMap &message);
    QDBusMessage controlReply(const QDBusMessage &message);
    void setState(int state, bool always);
    void sendToPeers(const QDBusMessage &signal);
    QString senderOf(const QDBusMessage &message, const QDBusConnection &connection) const;

    StandIn::Recorder m_recorder;
    StandIn::Script m_script;
    QDBusConnection m_bus;
    QString m_socketAddress;
    QByteArray m_token;
    QString m_outcome;
    int m_state = 0;
    QVariantMap m_options;
    QMap<uint, QVariantMap> m_userOptions;
    int m_challenges = 0;
    int m_peerCount = 0;
    int m_listens = 0;
    std::unique_ptr<QDBusServer> m_server;
    std::vector<Peer> m_peers;
    std::vector<std::unique_ptr<QDBusVirtualObject>> m_objects;
    DialogClients m_dialogs;
    std::unique_ptr<MethodHost> m_methods;
};

} // namespace Platform::Wicketd
