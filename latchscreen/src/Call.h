#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace Talvor {

class CallPrivate;

/// An emergency call placed over the telephony service, with its audio resources, emergency audio
/// mode and speaker.
class Call : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool speakerEnabled READ speakerEnabled NOTIFY speakerEnabledChanged)

public:
    enum Status { InvalidNumber, Initializing, Calling, Ended, Error, NoStatus };
    Q_ENUM(Status)

    explicit Call(QObject *parent = nullptr);
    ~Call() override;

    Status status() const;
    bool speakerEnabled() const;

    /// Starts a call of the number, or of "112" when it is empty.
    Q_INVOKABLE void makeCall(const QString &phoneNumber);
    Q_INVOKABLE void endCall();
    /// True from makeCall until the call has ended or failed.
    Q_INVOKABLE bool calling() const;
    Q_INVOKABLE void enableSpeaker();
    Q_INVOKABLE void disableSpeaker();
    Q_INVOKABLE void toggleSpeaker();

signals:
    void statusChanged();
    void speakerEnabledChanged();
    void wrongEmergencyNumber();

private:
    friend class CallPrivate;
    std::unique_ptr<CallPrivate> d;
};

} // namespace Talvor
