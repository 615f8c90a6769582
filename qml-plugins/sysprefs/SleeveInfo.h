/*
 * Declares a QML-readable view of two daemon properties, kept up to date by D-Bus replies and
 * signals.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

/// The exchangeable back cover's identifier and readiness, as the phone-cover daemon publishes them.
class SleeveInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sleeveId READ sleeveId NOTIFY sleeveIdChanged)
    Q_PROPERTY(bool sleeveReady READ sleeveReady NOTIFY sleeveReadyChanged)

public:
    static constexpr const char *ServiceName = "com.vinta.sleeved";
    static constexpr const char *ObjectPath = "/com/vinta/sleeved";
    static constexpr const char *InterfaceName = "com.vinta.sleeved";

    /// Talks to the daemon on the system bus.
    explicit SleeveInfo(QObject *parent = nullptr);
    // The bus is used for the calls and the subscription at construction and is not stored as a
    // member.
    SleeveInfo(const QDBusConnection &bus, QObject *parent);

    QString sleeveId() const { return m_sleeveId; }
    bool sleeveReady() const { return m_ready; }

signals:
    void sleeveIdChanged();
    void sleeveReadyChanged();

private slots:
    void slotIdFinished(QDBusPendingCallWatcher *watcher);
    void slotReadyFinished(QDBusPendingCallWatcher *watcher);
    void propertiesChanged(const QDBusMessage &message);

private:
    // The slot named here must take a QDBusPendingCallWatcher pointer and schedule its deletion.
    void get(const QDBusConnection &bus, const QString &property, const char *slot);
    void setSleeveId(const QString &id);
    // Takes the daemon's integer and reduces it to the bool that QML reads.
    void setReady(int ready);

    QString m_sleeveId;
    // Starts false, so a first answer of 0 emits no change signal.
    bool m_ready = false;
};
