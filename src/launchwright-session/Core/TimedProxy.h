#pragma once

#include "Core/Error.h"
#include "ScheduleData.h"

#include <QObject>
#include <functional>
#include <memory>

namespace Core {

class TimedProxyPrivate;

/// The process's client of the platform's time daemon, and the receiver of its event calls.
class TimedProxy : public QObject {
    Q_OBJECT
public:
    using CookieId = quint32;
    using AddEventCallback = std::function<void(CookieId, const Error &)>;

    static TimedProxy *instance();
    ~TimedProxy() override;

    /// The callback runs once, when the daemon has answered.
    void addEvent(const ScheduleData &schedule, const AddEventCallback &callback);
    void removeEvent(CookieId cookie);
    /// Emits the events that arrived before anyone listened, then emits later ones at once.
    void deliverPendingEvents();

signals:
    void eventTriggered(const QString &eventId);

private:
    TimedProxy();
    std::unique_ptr<TimedProxyPrivate> d;
    friend class TimedProxyPrivate;
};

} // namespace Core
