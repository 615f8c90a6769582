#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class TunnelKeeper;

/// "net.connman.vpn.Agent" of the agent object: the VPN daemon's calls, handed to the agent.
class ConnmanTunnelKeeperAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.connman.vpn.Agent")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"net.connman.vpn.Agent\">\n"
                "    <method name=\"Release\"/>\n"
                "    <method name=\"ReportError\">\n"
                "      <arg direction=\"in\" type=\"o\" name=\"path\"/>\n"
                "      <arg direction=\"in\" type=\"s\" name=\"message\"/>\n"
                "    </method>\n"
                "    <method name=\"RequestInput\">\n"
                "      <arg direction=\"in\" type=\"o\" name=\"path\"/>\n"
                "      <arg direction=\"in\" type=\"a{sv}\" name=\"details\"/>\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In1\" value=\"QVariantMap\"/>\n"
                "      <arg direction=\"out\" type=\"a{sv}\" name=\"answer\"/>\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out0\" value=\"QVariantMap\"/>\n"
                "    </method>\n"
                "    <method name=\"Cancel\"/>\n"
                "  </interface>\n")

public:
    explicit ConnmanTunnelKeeperAdaptor(TunnelKeeper *agent);

public slots:
    void Release();
    void ReportError(const QDBusObjectPath &path, const QString &message);
    QVariantMap RequestInput(const QDBusObjectPath &path, const QVariantMap &details);
    void Cancel();

private:
    TunnelKeeper *m_agent;
};
