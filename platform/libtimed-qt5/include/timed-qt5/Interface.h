#pragma once

#include <QDBusAbstractInterface>
#include <QDBusPendingReply>

namespace Belvo::Timed {

class Event;

/// The time daemon's client interface on the session bus.
class Interface : public QDBusAbstractInterface {
    Q_OBJECT

public:
    static constexpr const char *ServiceName = "ru.zyl.Timed";
    static constexpr const char *ObjectPath = "/ru/zyl/Timed";
    static constexpr const char *InterfaceName = "ru.zyl.Timed1";

    explicit Interface(QObject *parent = nullptr);

    /// Registers the event; the reply is its cookie.
    QDBusPendingReply<uint> add_event_async(const Event &event);
    /// Cancels the event of that cookie; the reply says whether one existed.
    QDBusPendingReply<bool> cancel_async(uint cookie);

    /// Connects the daemon's "alarm_present_changed" (b) on the system bus, where the daemon
    /// announces alarms, to the slot; true when the connection stands.
    bool alarm_present_changed_connect(QObject *object, const char *slot);
    /// Removes that connection.
    bool alarm_present_changed_disconnect(QObject *object, const char *slot);
};

} // namespace Belvo::Timed
