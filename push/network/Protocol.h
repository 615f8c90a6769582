#pragma once

#include "service/Push.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <vector>

/// The push client's codec: builds the length-prefixed frames of the requests, cuts the server's
/// stream back into frames, announces each decoded message as a signal, and holds the protocol
/// version in force for the connection.
class Protocol : public QObject {
    Q_OBJECT

public:
    /// Optional features of a protocol version.
    enum class Feature { TokenAuthorization = 0 };
    Q_ENUM(Feature)
    enum class VersionChoice { Lowest = 0, Highest = 1 };
    Q_ENUM(VersionChoice)
    /// The server's answer to the connect request, passed on as received (also unknown numbers).
    enum class DeviceStatus : int {
        CONNECTED = 0,
        SERVER_BUSY = 1,
        ACCESS_DENIED = 2,
        VERSION_INVALID = 3,
        DEVICE_ID_INVALID = 4,
        INTERNAL_SERVER_ERROR = 5,
    };
    Q_ENUM(DeviceStatus)
    /// The server's answer to a registration, passed on as received (also unknown numbers).
    enum class RegistrationStatus : int {
        SUCCESS = 0,
        APPLICATION_NOT_FOUND = 1,
        INTERNAL_SERVER_ERROR = 2,
        ACCESS_DENIED = 3,
        SERVER_BUSY = 4,
        PROJECT_INACTIVE = 5,
        REGISTRATION_INVALID = 6,
    };
    Q_ENUM(RegistrationStatus)

    /// The longest frame body accepted from the server; a longer announced length means the stream
    /// cannot be trusted any more.
    static constexpr quint32 MaxFrameLength = 1024 * 1024;

    explicit Protocol(QObject *parent = nullptr);
    ~Protocol() override;

    // Requests of the device, each returned as a whole frame.
    /// Carries the access token only while the version in force has token authorisation.
    virtual QByteArray createConnectionMessage(const QString &deviceId, const QString &accessToken) const;
    /// Sent even for no ids; empty ids are left out.
    virtual QByteArray createActivationMessage(const QSet<QString> &registrationIds) const;
    QByteArray createRegistrationMessage(const QString &applicationId, const QString &registrationId) const;
    QByteArray createConfirmationMessage(const QString &pushId, bool forwarded) const;
    virtual QByteArray createPingMessage() const;

    // Messages of the server, each returned as a whole frame, for test servers.
    QByteArray createConnectionResponse(const QString &deviceId, DeviceStatus status, uint selectedVersion) const;
    QByteArray createRegistrationResponse(const QString &applicationId, const QString &registrationId,
                                          RegistrationStatus status = RegistrationStatus::SUCCESS) const;
    QByteArray createPushMessage(const QString &applicationId, const QString &registrationId, const QString &pushId,
                                 const QString &data) const;
    QByteArray createPongMessage() const;
    /// One entry per registration id, in key order: activated (true) or not found (false).
    QByteArray createActivationResponse(const QMap<QString, bool> &registrations) const;

    /// Appends received bytes and announces every whole frame now available. A frame whose body does
    /// not decode is dropped with a warning; an announced length above MaxFrameLength empties the
    /// buffer and is reported by `frameTooLarge`.
    void processData(const QByteArray &chunk);

    /// Makes `version` the one in force when it is supported; false otherwise, changing nothing.
    virtual bool setVersion(uint version);
    virtual bool selectVersion(VersionChoice choice);
    virtual bool isFeatureSupported(Feature feature) const;
    uint currentVersion() const { return m_currentVersion; }
    /// Returns to the highest supported version and drops undecoded bytes.
    virtual void reset();
    /// Drops undecoded bytes only, for a new connection whose stream starts afresh.
    virtual void clearBuffer();

signals:
    void connectResult(const QString &deviceId, Protocol::DeviceStatus status, uint selectedVersion);
    void registrationResult(const QString &applicationId, const QString &registrationId,
                            Protocol::RegistrationStatus status);
    void push(const QString &applicationId, const QString &registrationId, const QString &pushId,
              const Talvor::PushNotifications::Push &push);
    void pong();
    /// One per entry of an activation response, then one with an empty id and true as its end.
    void activationResult(const QString &registrationId, bool isActivated);
    /// The server announced a frame longer than MaxFrameLength, or a length prefix that does not end
    /// within five bytes (`announcedLength` is then what was read of it); the stream is out of step
    /// and the connection should be made anew.
    void frameTooLarge(quint64 announcedLength);

private:
    void decodeFrame(const char *body, int length);

    std::vector<uint> m_supportedVersions;
    QMap<uint, QList<Feature>> m_features;
    uint m_minimumVersion;
    uint m_currentVersion;
    QByteArray m_buffer;
    /// Counts the times the buffer was emptied, so that decoding notices a handler that emptied it.
    quint64 m_clears = 0;
};
