#pragma once

#include <QObject>
#include <QString>

struct TelephonyPrivate;

/// How the SIM for voice calls is chosen on a device with several SIM slots, and the descriptions of
/// a slot for display. Every object shares the process's one telephony state.
class Telephony : public QObject {
    Q_OBJECT
    Q_PROPERTY(SimUsageMode voiceSimUsageMode READ voiceSimUsageMode WRITE setVoiceSimUsageMode NOTIFY
                   voiceSimUsageModeChanged FINAL)
    Q_PROPERTY(bool promptForVoiceSim READ promptForVoiceSim NOTIFY promptForVoiceSimChanged FINAL)
    Q_PROPERTY(bool promptForMessageSim READ promptForMessageSim NOTIFY promptForMessageSimChanged FINAL)
    Q_PROPERTY(bool multiSimSupported READ multiSimSupported NOTIFY multiSimSupportedChanged FINAL)

public:
    enum SimUsageMode { AlwaysAskSim = 0, ActiveSim = 1 };
    Q_ENUM(SimUsageMode)
    enum ActionType { Call = 0, Message = 1 };
    Q_ENUM(ActionType)

    explicit Telephony(QObject *parent = nullptr);

    SimUsageMode voiceSimUsageMode() const;
    /// Writes the mode to the setting; the property follows once the setting reports it.
    void setVoiceSimUsageMode(SimUsageMode mode);
    bool promptForVoiceSim() const;
    bool promptForMessageSim() const;
    bool multiSimSupported() const;

    Q_INVOKABLE QString shortSimDescription(int slot) const;
    Q_INVOKABLE QString longSimDescription(int slot) const;

signals:
    void voiceSimUsageModeChanged();
    void promptForVoiceSimChanged();
    void promptForMessageSimChanged();
    void multiSimSupportedChanged();

private:
    void update();

    TelephonyPrivate *d;
    int m_reportedMode;
};

/// The SIM manager types, for QML code only.
class SimManagerType : public QObject {
    Q_OBJECT

public:
    enum Type { Voice = 1, Data = 2, Auto = 3 };
    Q_ENUM(Type)

    using QObject::QObject;
};
