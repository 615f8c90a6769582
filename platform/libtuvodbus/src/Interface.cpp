#include "tuvodbus/Interface.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>

namespace TuvoDBus {

Interface::Interface(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                     QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
    , m_path(path)
    , m_interface(interface)
{
}

bool Interface::connectToSignal(const QString &signal, QObject *receiver, const char *slot)
{
    return m_bus.connect(m_service, m_path, m_interface, signal, receiver, slot);
}

void Interface::send(const QString &method, const QVariantList &arguments,
                     std::function<void(const QDBusPendingCall &)> onAnswer)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_path, m_interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, onAnswer](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (finished->isError()) {
                    qWarning().noquote() << "D-Bus call" << m_interface + QLatin1Char('.') + method
                                         << "failed:" << finished->error().name() << finished->error().message();
                    return;
                }
                onAnswer(*finished);
            });
}

} // namespace TuvoDBus
