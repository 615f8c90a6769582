/*
 * Tells application instances their own state, first on request and then by signal. GetProperties
 * records the caller's bus name under its process id in ClientRegistry, and the handler connected
 * in the constructor looks that name up at each state change. The registry is shared with
 * MemoryPressure, whose Subscribe records names in it too.
 */
#include "DBus/Lifecycle.h"

#include "Core/Error.h"
#include "Core/RuntimeController.h"
#include "DBus/ClientRegistry.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace DBus {

Lifecycle::Lifecycle(QObject *parent)
    : Context(parent)
{
    // The signal is addressed: a broadcast would tell every application of every other one's state.
    connect(Core::RuntimeController::instance(), &Core::RuntimeController::applicationStateChanged, this,
            [](const QString &processId, Core::ApplicationState state) {
                // No name means that the process has none recorded to address, so the change is
                // dropped, not queued.
                const QString name = ClientRegistry::instance()->clientName(processId);
                if (name.isEmpty())
                    return;
                QDBusMessage signal = QDBusMessage::createTargetedSignal(
                    name, QStringLiteral("/ru/zyl/Launchwright/Lifecycle1"),
                    QStringLiteral("ru.zyl.Launchwright.Lifecycle1"), QStringLiteral("StateChanged"));
                signal << processId << uint(state);
                QDBusConnection::sessionBus().send(signal);
            });
}

QVariantMap Lifecycle::GetProperties()
{
    const Core::ClientInfo client = clientInfo();
    // Comes before the record is checked, so a caller that gets the error below has been
    // registered too.
    ClientRegistry::instance()->addClient(client.processId, message().service());
    const Core::ApplicationRecord record =
        Core::RuntimeController::instance()->applicationRecord(Core::ApplicationId(client.processId));
    if (record.id.isEmpty()) {
        sendError(Core::Error(Core::Error::ProcessNotHandled, QStringLiteral("Client not handled by the runtime manager")));
        return {};
    }
    // The cast makes the value a D-Bus "u", the same type the StateChanged signal carries.
    return {{QStringLiteral("State"), uint(record.state)}};
}

} // namespace DBus
