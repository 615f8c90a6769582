#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

class VoiceCallInterface;

/// The hands-free voice-call agent: registers "/com/vinta/Voicecall" with the Bluetooth daemon each
/// time the daemon comes up and turns the daemon's dial requests into dialNumber().
class VoicecallAgent : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char *ObjectPath = "/com/vinta/Voicecall";

    explicit VoicecallAgent(QObject *parent = nullptr);
    ~VoicecallAgent() override;

signals:
    void dialNumber(const QString &number);

public slots:
    /// Asks for a call; over D-Bus only the Bluetooth daemon may, other callers get AccessDenied.
    void Dial(const QString &number);

private:
    void bluezRegistered();

    VoiceCallInterface *m_voiceCall = nullptr;
};
