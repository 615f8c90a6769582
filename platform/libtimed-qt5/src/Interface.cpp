#include "timed-qt5/Interface.h"

#include "timed-qt5/Event.h"

#include <QDBusConnection>

namespace Belvo::Timed {

Interface::Interface(QObject *parent)
    : QDBusAbstractInterface(ServiceName, ObjectPath, InterfaceName, QDBusConnection::sessionBus(), parent)
{
    Event::registerMetaTypes();
}

QDBusPendingReply<uint> Interface::add_event_async(const Event &event)
{
    return asyncCall(QStringLiteral("add_event"), QVariant::fromValue(event));
}

QDBusPendingReply<bool> Interface::cancel_async(uint cookie)
{
    return asyncCall(QStringLiteral("cancel"), cookie);
}

bool Interface::alarm_present_changed_connect(QObject *object, const char *slot)
{
    return QDBusConnection::systemBus().connect(service(), path(), interface(), QStringLiteral("alarm_present_changed"),
                                                object, slot);
}

bool Interface::alarm_present_changed_disconnect(QObject *object, const char *slot)
{
    return QDBusConnection::systemBus().disconnect(service(), path(), interface(),
                                                   QStringLiteral("alarm_present_changed"), object, slot);
}

} // namespace Belvo::Timed
