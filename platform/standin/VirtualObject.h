#pragma once

// For the stand-ins written with QtDBus (header only: the shared library of the others does not link Qt).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QString>
#include <functional>
#include <utility>

namespace Platform::StandIn {

/// The <interface> element of an interface XML file (a Qt resource), for introspection data.
inline QString interfaceXml(const QString &file)
{
    QFile xml(file);
    xml.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(xml.readAll());
    const int begin = text.indexOf(QLatin1String("<interface"));
    const QLatin1String end("</interface>");
    return text.mid(begin, text.indexOf(end) + end.size() - begin);
}

/// One exported object: hands every call to the service and introspects as the given XML.
class VirtualObject : public QDBusVirtualObject {
public:
    /// Answers a call; false leaves it to QtDBus.
    using Handler = std::function<bool(const QDBusMessage &, const QDBusConnection &)>;

    VirtualObject(QString xml, Handler handler)
        : m_xml(std::move(xml))
        , m_handler(std::move(handler))
    {
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        return m_handler(message, connection);
    }
    QString introspect(const QString &) const override { return m_xml; }

private:
    QString m_xml;
    Handler m_handler;
};

} // namespace Platform::StandIn
