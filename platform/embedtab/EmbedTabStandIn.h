#pragma once

#include "standin/Recorder.h"
#include "standin/Script.h"
#include "standin/Settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Platform::EmbedTab {

/// The in-app tab program as the tab library meets it: the object "/" with "ru.talvoros.EmbedTab" on a
/// private peer socket, which loads file: and loopback http: pages and reports each load by signal,
/// and a control interface on the same object through which tests make it signal.
class EmbedTabStandIn : public QObject {
    Q_OBJECT
public:
    /// Configuration keys of the service besides "record" and "methods".
    static const std::set<std::string> &serviceKeys();

    /// Reads the configuration; throws StandIn::SettingsError on a value it cannot use.
    EmbedTabStandIn(const StandIn::Settings &settings, QString socketPath);
    ~EmbedTabStandIn() override;

    /// Listens on the socket, at once or after the configured delay; throws when it cannot.
    void start();

    /// Answers a call to the object "/"; false leaves it to QtDBus.
    bool handle(const QDBusMessage &message, const QDBusConnection &connection);

private:
    struct Peer {
        QString name;
        int number;
    };

    void listen();
    void record(const QDBusMessage &message, const QDBusConnection &connection);
    void answer(const QDBusMessage &message, QDBusConnection connection);
    QDBusMessage controlReply(const QDBusMessage &message);
    void load(const QString &url, bool authPage);
    void fetch(const QString &url, const QUrl &target, bool authPage, int redirects);
    void emitSignal(const QString &member, const QVariantList &arguments);

    StandIn::Recorder m_recorder;
    StandIn::Script m_script;
    QString m_socketPath;
    int m_socketDelayMs = 0;
    bool m_introspection = true;
    QString m_finishPrefix;
    int m_peerCount = 0;
    std::unique_ptr<QDBusServer> m_server;
    std::vector<Peer> m_peers;
    std::unique_ptr<QDBusVirtualObject> m_object;
    QNetworkAccessManager m_network;
};

} // namespace Platform::EmbedTab
