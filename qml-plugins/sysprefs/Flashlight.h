#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QObject>
#include <functional>

/// Shows whether the device's flashlight is lit, as the flashlight service reports it, and asks
/// the service to switch it.
class Flashlight : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool flashlightOn READ flashlightOn NOTIFY flashlightOnChanged)
    /// A toggle request is in flight and its outcome is not known yet.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    static constexpr const char *ServiceName = "com.vinta.settings.system.flashlight";
    static constexpr const char *ObjectPath = "/com/vinta/settings/system/flashlight";
    static constexpr const char *InterfaceName = "com.vinta.settings.system.flashlight";

    /// Talks to the service on the session bus.
    explicit Flashlight(QObject *parent = nullptr);
    Flashlight(const QDBusConnection &bus, QObject *parent);

    bool flashlightOn() const { return m_flashlightOn; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void toggleFlashlight();

signals:
    void flashlightOnChanged();
    void busyChanged();

private slots:
    void onChanged(bool on);

private:
    void onServiceOwnerChanged(const QString &oldOwner, const QString &newOwner);
    void queryStatus();
    void whenFinished(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> handler);

    QDBusConnection m_bus;
    bool m_flashlightOn = false;
    bool m_busy = false;
    QDBusServiceWatcher m_watcher;
};
