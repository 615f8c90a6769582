#pragma once

#include <QDBusContext>
#include <QHash>
#include <QObject>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

/// The status bar's location indicator: the statuses of the running position providers, combined
/// into off, acquiring, partial fix or fix. Providers are kept under their unique bus names, which
/// are watched, so that one leaving the bus loses its entry whichever way its status came.
class LocationStatus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum State { Off = 0, Acquiring = 1, PartialFix = 2, Fix = 3 };
    Q_ENUM(State)

    explicit LocationStatus(QObject *parent = nullptr);

    bool enabled() const { return m_state != Off; }
    bool connected() const { return m_state == Fix; }
    QString path() const;
    State state() const { return m_state; }

signals:
    void enabledChanged();
    void connectedChanged();
    void stateChanged();

private slots:
    void positionProviderStatusChanged(int status);
    void serviceUnregistered(const QString &service);
    void providerGetStatusFinished(QDBusPendingCallWatcher *watcher);

private:
    void askProviders();
    void watch(const QString &uniqueName);
    void updateState();

    State m_state = Off;
    QHash<QString, int> m_providerStatus;
    QDBusServiceWatcher *m_watcher;
};
