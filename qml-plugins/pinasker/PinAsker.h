#pragma once

#include <QDBusContext>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

class QDBusMessage;
class QOfonoExtModemManager;
class QOfonoExtSimInfo;
class QOfonoManager;
class QOfonoSimManager;

/// Decides when the user must enter a SIM's PIN (or PUK) and tells the user interface to ask; serves
/// "com.vinta.PinQuery" for privileged programs that ask for a query, keeps each modem's last
/// subscriber identity, and offers a restart when a SIM comes or goes where the settings want it.
class PinAsker : public QObject, public QDBusContext {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged FINAL)
    Q_PROPERTY(bool simPinRequired READ simPinRequired NOTIFY simPinRequiredChanged FINAL)
    Q_PROPERTY(bool simPinCompleted READ simPinCompleted WRITE setSimPinCompleted NOTIFY simPinCompletedChanged FINAL)
    Q_PROPERTY(SimStatus simStatus READ simStatus NOTIFY simStatusChanged FINAL)
    Q_PROPERTY(ModemStatus modemStatus READ modemStatus NOTIFY modemStatusChanged FINAL)
    Q_PROPERTY(QString modemPath READ modemPath NOTIFY modemPathChanged FINAL)

public:
    enum SimStatus { SimUndefined = 0, SimReady = 1, NoSim = 2 };
    Q_ENUM(SimStatus)
    enum ModemStatus { ModemUndefined = 0, ModemReady = 1, NoModem = 2 };
    Q_ENUM(ModemStatus)

    explicit PinAsker(QObject *parent = nullptr);
    ~PinAsker() override;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool simPinRequired() const { return m_simPinRequired; }
    bool simPinCompleted() const { return m_simPinCompleted; }
    void setSimPinCompleted(bool completed);
    SimStatus simStatus() const { return m_simStatus; }
    ModemStatus modemStatus() const { return m_modemStatus; }
    QString modemPath() const { return m_modemPath; }

    Q_INVOKABLE bool isWindowVisible() const { return m_windowVisible; }
    /// The user skipped the PIN of `modemPath`; true when no further SIM is to be asked now.
    Q_INVOKABLE bool skipSimPin();

    /// A request for a PIN query, limited to one modem unless the path is empty; `call` is the D-Bus
    /// call that asks, whose caller must be privileged.
    void requestSimPin(const QString &modemPath, const QDBusContext *call = nullptr);

signals:
    void enabledChanged();
    void simPinRequiredChanged();
    void simPinCompletedChanged();
    void simStatusChanged();
    void modemStatusChanged();
    void modemPathChanged();
    void simNameChanged();
    void showSimPinInput();
    void requestCanceled(const QString &modemPath);

private slots:
    bool handleNextSimPin();
    void modemAdded(const QString &path);
    void modemRemoved(const QString &path);
    void managerAvailable(bool available);
    void enabledModemsChanged(const QStringList &modems);
    void simStateChanged();
    void simPropertyChanged(const QDBusMessage &message);
    void subscriberIdentityChanged(const QString &imsi);
    void dialogDone(bool restarting);
    void dialogSuccess(bool success);
    void dialogError();

private:
    struct SimState {
        QString modemPath;
        SimStatus simStatus;
        bool simPinRequired;
    };

    static bool isPrivileged(const QDBusContext *call);
    bool isSlotEnabledAndHasSimCard(const QString &path) const;
    bool isSimPresent(const QString &path) const;
    int simPinType(const QString &path) const;
    /// What an evaluation reads of each SIM, in path order.
    QVariantList simInputs() const;
    bool updateSimState();
    void handleSimStateChange(const SimState &before);
    void requestSimPinInput();
    void simPresenceChanged(int index, bool present);
    void showWindow(bool removed);
    void subscribeToDone(bool subscribe);

    QSharedPointer<QOfonoManager> m_ofonoManager;
    QSharedPointer<QOfonoExtModemManager> m_modemManager;
    QMap<QString, QOfonoSimManager *> m_simManagers;
    QMap<QString, QOfonoExtSimInfo *> m_simInfos;
    /// What oFono last sent about each SIM's presence and PIN, which wins over its SIM manager's cache.
    QHash<QString, QVariantMap> m_signalledSims;
    QVariantList m_evaluatedSimInputs;
    QString m_requestedModemPath;
    QStringList m_knownEnabledModems;
    QStringList m_handledModems;
    bool m_enabled = false;
    bool m_simPinCompleted = false;
    bool m_newModemEnabled = false;
    bool m_lastEnumeratedModem = false;
    bool m_rebootOnSimInsert = false;
    bool m_rebootWarningOnSimRemove = false;
    bool m_windowVisible = false;
    bool m_registered = false;
    ModemStatus m_modemStatus = ModemUndefined;
    QString m_modemPath;
    QString m_simName;
    SimStatus m_simStatus = SimUndefined;
    bool m_simPinRequired = false;
};
