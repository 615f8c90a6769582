#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QVariantList>

namespace System {

/// What the daemon knows of each application's state, by the file name of its executable; sends the
/// launcher its launch and notification requests and applications their targeted signals.
class AppManager : public QObject {
    Q_OBJECT

public:
    enum ApplicationState {
        NotRunning = 0,
        Launching = 1,
        Background = 2,
        Foreground = 3,
    };
    Q_ENUM(ApplicationState)

    explicit AppManager(QObject *parent = nullptr);
    /// Sends and listens on `bus`; process folders are looked for below `procRoot`.
    AppManager(const QDBusConnection &bus, const QString &procRoot, QObject *parent = nullptr);
    ~AppManager() override;

public slots:
    virtual void setLauncher(const QString &service);
    virtual QString launcher() const;
    virtual void createNotification(const QString &name, const QString &title, const QString &message,
                                    const QString &action);
    virtual bool launch(const QString &name);
    /// Forgets the states of regular users' applications.
    virtual void clearUserStates();
    virtual void setWindowStatus(const QString &name, int pid, uint uid, bool isForeground);
    virtual ApplicationState state(const QString &name);
    /// Emits a signal of the daemon's object addressed to `destination` alone; never a broadcast.
    virtual void sendSignal(const QString &destination, const QString &name, const QVariantList &arguments);

signals:
    void applicationRemoved(const QString &application);

private:
    struct Record {
        quint32 uid = 0;
        qint32 pid = 0;
        ApplicationState state = NotRunning;
    };

    QDBusConnection m_bus;
    QString m_procRoot;
    QString m_launcher;
    QHash<QString, Record> m_states;
};

} // namespace System
