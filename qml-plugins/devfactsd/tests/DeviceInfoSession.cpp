#include "DeviceInfoSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace DevfactsdTests {

DeviceInfoSession &DeviceInfoSession::get()
{
    static DeviceInfoSession session;
    return session;
}

DeviceInfoSession::DeviceInfoSession()
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_system.address().c_str(), 1);
    ::setenv("SYSTEMSETTINGS_MODEL", TestModel, 1);
}

std::unique_ptr<TestSupport::StandIn> DeviceInfoSession::startService(const std::string &config) const
{
    return std::make_unique<TestSupport::StandIn>("deviceinfo-standin", m_system.address(), "ru.zyl.deviceinfo",
                                                  config);
}

void DeviceInfoSession::control(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("ru.zyl.deviceinfo"), QStringLiteral("/"),
                                       QStringLiteral("ru.zyl.Talvor.StandIn.DeviceInfoControl"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    // A failed ASSERT only leaves control(), so the calling test carries on after it.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// The earlier handler is kept for the destructor to put back, so nested catchers must end in
// reverse order.
MessageCatcher::MessageCatcher()
    : m_previous(qInstallMessageHandler(&MessageCatcher::collect))
{
    messages.clear();
}

MessageCatcher::~MessageCatcher()
{
    qInstallMessageHandler(m_previous);
}

void MessageCatcher::collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    messages.append(message);
}

} // namespace DevfactsdTests
