#pragma once

#include "network/Protocol.h"
#include "tests/TlsTestServer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace PushTest {

/// One frame a device sent to the push test server, decoded.
struct DeviceFrame {
    enum class Kind { Connect, Registration, Confirmation, Ping, Activation, Undecodable };

    Kind kind = Kind::Undecodable;
    /// The whole frame as it came, length prefix included.
    QByteArray bytes;
    /// Which TLS connection of the server it came on, counted from 1.
    int connection = 0;
    /// Connect: the device id, the versions offered and the "_meta" access token, if any.
    QString deviceId;
    QList<uint> supportedVersions;
    bool hasMeta = false;
    QString accessToken;
    /// Registration.
    QString applicationId;
    QString registrationId;
    /// Confirmation: the push id and whether the push reached its application.
    QString pushId;
    bool forwarded = false;
    /// Activation.
    QStringList registrationIds;
};

/// A push server on 127.0.0.1 for tests of the push client and the push daemon: answers connect,
/// registration, activation and ping requests as scripted, sends pushes, pongs and raw bytes, and
/// records every frame the device sends. Each connection has its own framing, so a half frame left
/// on one does not spoil the next.
///
/// By default it accepts every connect at the highest version the device offers, answers every
/// registration with SUCCESS (keeping the device's registration id, or making one up for an empty
/// one), activates every id and answers every ping.
class PushTestServer : public TlsTestServer {
    Q_OBJECT
public:
    /// Serves the test PKI's certificate of that name (see PushTestPki).
    explicit PushTestServer(const QString &certificate = QStringLiteral("good"), QObject *parent = nullptr);

    // The script, read at each request.
    /// The status of every connect answer; answered at `version`, or at the highest version
    /// offered when 0. Statuses the protocol does not name go out as they are.
    void setConnectAnswer(Protocol::DeviceStatus status, uint version = 0);
    /// False: connect requests get no answer at all.
    void setAnswerConnect(bool answer) { m_answerConnect = answer; }
    void setRegistrationStatus(Protocol::RegistrationStatus status) { m_registrationStatus = status; }
    /// False: registrations get no answer, so the device sends them again.
    void setAnswerRegistrations(bool answer) { m_answerRegistrations = answer; }
    /// Ids answered as not found in activation responses; the rest are activated.
    void setUnknownRegistrations(const QSet<QString> &ids) { m_unknownRegistrations = ids; }
    /// False: pings get no pong, as from a server that went away without closing.
    void setAnswerPings(bool answer) { m_answerPings = answer; }

    // Sending, to every encrypted connection.
    void sendPush(const QString &applicationId, const QString &registrationId, const QString &pushId,
                  const QString &data = QString());
    void sendPong();
    void sendRaw(const QByteArray &bytes);
    /// Closes every connection from the server's side.
    void dropClients();

    /// Every frame received, oldest first.
    const QList<DeviceFrame> &frames() const { return m_frames; }
    QList<DeviceFrame> frames(DeviceFrame::Kind kind) const;
    int count(DeviceFrame::Kind kind) const { return int(frames(kind).size()); }
    /// TLS connections accepted so far.
    int connections() const { return m_connections; }
    const Protocol &encoder() const { return m_encoder; }

signals:
    void frameReceived(const PushTest::DeviceFrame &frame);

private:
    void receive(QSslSocket *client, const QByteArray &data);
    void answer(QSslSocket *client, const DeviceFrame &frame);

    Protocol m_encoder;
    QHash<QSslSocket *, QByteArray> m_buffers;
    QHash<QSslSocket *, int> m_connectionNumbers;
    QList<DeviceFrame> m_frames;
    int m_connections = 0;
    Protocol::DeviceStatus m_connectStatus = Protocol::DeviceStatus::CONNECTED;
    uint m_connectVersion = 0;
    bool m_answerConnect = true;
    Protocol::RegistrationStatus m_registrationStatus = Protocol::RegistrationStatus::SUCCESS;
    bool m_answerRegistrations = true;
    QSet<QString> m_unknownRegistrations;
    bool m_answerPings = true;
    int m_madeUpIds = 0;
};

} // namespace PushTest
