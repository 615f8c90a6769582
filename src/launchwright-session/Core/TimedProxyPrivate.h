/*
 * Receives the time daemon's event calls on the session bus and hands accepted event ids to
 * TimedProxy, which owns this object and also sends its own requests through the daemon interface
 * held here.
 */
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <timed-qt5/Interface.h>

namespace Core {

class TimedProxy;

/// The object "/ru/zyl/Launchwright/Timed" that the time daemon's event actions call.
class TimedProxyPrivate : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Timed")
public:
    explicit TimedProxyPrivate(TimedProxy *proxy);
    ~TimedProxyPrivate() override;

    Belvo::Timed::Interface timed;
    // While false, accepted ids go to pendingEventIds instead of being emitted.
    bool ready = false;
    QStringList pendingEventIds;
    // Not owned; the proxy holds this object in a unique_ptr and so outlives it.
    TimedProxy *q;

public slots:
    void EventTriggered(const QVariantMap &attributes);

private:
    bool callerIsTimeDaemon();
};

} // namespace Core
