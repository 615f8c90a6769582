/*
 * Plays the push server's side of the protocol over TLS. Bytes gather in a buffer per connection,
 * from which receive() cuts whole length-prefixed frames; decode() turns each into a DeviceFrame,
 * and answer() replies according to the test's settings. Incoming frames are parsed with the
 * protobuf classes directly, while replies and pushes are built by the Protocol encoder.
 */
#include "tests/PushTestServer.h"

#include "push.pb.h"
#include "tests/PushTestPki.h"

#include <algorithm>

namespace PushTest {

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

/// The length of the frame at the front of the bytes and the size of its prefix; size 0 while the
/// prefix is incomplete, -1 when it is no varint of at most five bytes.
std::pair<quint64, int> lengthPrefix(const QByteArray &bytes)
{
    // Each byte carries seven bits, lowest group first, and its high bit says that another byte
    // follows. For example, 0xAC 0x02 gives 44 + (2 << 7) = 300 with a prefix size of 2. Five
    // bytes can hold 35 bits, which is why the sum is 64 bits wide.
    quint64 length = 0;
    for (int i = 0; i < 5; ++i) {
        if (i >= bytes.size())
            return {0, 0};
        const auto byte = quint8(bytes.at(i));
        length |= quint64(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return {length, i + 1};
    }
    return {0, -1};
}

DeviceFrame decode(const QByteArray &bytes, int bodyOffset)
{
    DeviceFrame frame;
    frame.bytes = bytes;
    protocol::DeviceMessage message;
    // A body that does not parse is still returned, as Undecodable with its raw bytes, so a test
    // can see that it came.
    if (!message.ParseFromArray(bytes.constData() + bodyOffset, int(bytes.size()) - bodyOffset))
        return frame;
    // The token reads as an empty string when "_meta" is absent; hasMeta tells that case from an
    // empty token that was sent.
    frame.hasMeta = message.has__meta();
    frame.accessToken = fromUtf8(message._meta().access_token());
    switch (message.requests_case()) {
    case protocol::DeviceMessage::kConnectDevice:
        frame.kind = DeviceFrame::Kind::Connect;
        frame.deviceId = fromUtf8(message.connect_device().device_id());
        for (const uint version : message.connect_device().supported_versions())
            frame.supportedVersions.append(version);
        break;
    case protocol::DeviceMessage::kRegistration:
        frame.kind = DeviceFrame::Kind::Registration;
        frame.applicationId = fromUtf8(message.registration().application_id());
        frame.registrationId = fromUtf8(message.registration().registration_id());
        break;
    case protocol::DeviceMessage::kConfirmation:
        frame.kind = DeviceFrame::Kind::Confirmation;
        frame.pushId = fromUtf8(message.confirmation().push_id());
        frame.forwarded = message.confirmation().status() == protocol::PushStatus::RECEIVED;
        break;
    case protocol::DeviceMessage::kPing:
        frame.kind = DeviceFrame::Kind::Ping;
        break;
    case protocol::DeviceMessage::kActivateRegistrationsRequest:
        frame.kind = DeviceFrame::Kind::Activation;
        for (const std::string &id : message.activate_registrations_request().registration_ids())
            frame.registrationIds.append(fromUtf8(id));
        break;
    // A message that parses but carries no request stays Undecodable, though its "_meta" fields
    // are filled.
    case protocol::DeviceMessage::REQUESTS_NOT_SET:
        break;
    }
    return frame;
}

} // namespace

PushTestServer::PushTestServer(const QString &certificate, QObject *parent)
    : TlsTestServer(PushTestPki::instance().chain(certificate), PushTestPki::instance().key(certificate), parent)
{
    // Numbers are given once the handshake finishes, so a connection that fails TLS gets none.
    // Both map entries go with the socket, because a later socket may be allocated at the same
    // address and would otherwise inherit its half frame.
    connect(this, &TlsTestServer::clientEncrypted, this, [this](QSslSocket *client) {
        m_connectionNumbers.insert(client, ++m_connections);
        connect(client, &QObject::destroyed, this, [this, client] {
            m_buffers.remove(client);
            m_connectionNumbers.remove(client);
        });
    });
    connect(this, &TlsTestServer::clientDataReceived, this, &PushTestServer::receive);
}

void PushTestServer::setConnectAnswer(Protocol::DeviceStatus status, uint version)
{
    m_connectStatus = status;
    m_connectVersion = version;
}

void PushTestServer::sendPush(const QString &applicationId, const QString &registrationId, const QString &pushId,
                              const QString &data)
{
    sendRaw(m_encoder.createPushMessage(applicationId, registrationId, pushId, data));
}

void PushTestServer::sendPong()
{
    sendRaw(m_encoder.createPongMessage());
}

void PushTestServer::sendRaw(const QByteArray &bytes)
{
    sendToClients(bytes);
}

void PushTestServer::dropClients()
{
    // disconnectFromHost() sends data already written before it closes, so a push sent just before
    // this call is not discarded.
    for (QSslSocket *client : clients())
        client->disconnectFromHost();
}

QList<DeviceFrame> PushTestServer::frames(DeviceFrame::Kind kind) const
{
    QList<DeviceFrame> matching;
    std::copy_if(m_frames.cbegin(), m_frames.cend(), std::back_inserter(matching),
                 [kind](const DeviceFrame &frame) { return frame.kind == kind; });
    return matching;
}

void PushTestServer::receive(QSslSocket *client, const QByteArray &data)
{
    QByteArray &buffer = m_buffers[client];
    buffer += data;
    // One read may bring several frames or only part of one, so this loops until no whole frame is
    // left at the front of the buffer.
    for (;;) {
        const auto [length, prefixSize] = lengthPrefix(buffer);
        // Without a valid length there is no telling where the next frame starts, so the buffered
        // bytes are dropped along with the connection.
        if (prefixSize < 0) {
            qWarning("push test server: a length prefix longer than five bytes, closing the connection");
            buffer.clear();
            client->disconnectFromHost();
            return;
        }
        // The partial frame stays in the buffer for the next read. With a prefix of 2 bytes and a
        // length of 300, nothing is decoded until 302 bytes are there.
        if (prefixSize == 0 || quint64(buffer.size() - prefixSize) < length)
            return;
        const int size = prefixSize + int(length);
        DeviceFrame frame = decode(buffer.left(size), prefixSize);
        buffer.remove(0, size);
        frame.connection = m_connectionNumbers.value(client);
        // The frame is recorded and any answer written before the signal, so a slot on
        // frameReceived already finds it in frames().
        m_frames.append(frame);
        answer(client, frame);
        emit frameReceived(frame);
    }
}

void PushTestServer::answer(QSslSocket *client, const DeviceFrame &frame)
{
    switch (frame.kind) {
    case DeviceFrame::Kind::Connect: {
        if (!m_answerConnect)
            return;
        // A nonzero m_connectVersion wins, whether the device offered it or not. Otherwise offers
        // of 1, 3 and 2 give 3, and an empty offer, where max_element returns the end, gives 0.
        const auto highest = std::max_element(frame.supportedVersions.cbegin(), frame.supportedVersions.cend());
        const uint version =
            m_connectVersion ? m_connectVersion : (highest == frame.supportedVersions.cend() ? 0 : *highest);
        client->write(m_encoder.createConnectionResponse(frame.deviceId, m_connectStatus, version));
        return;
    }
    case DeviceFrame::Kind::Registration: {
        if (!m_answerRegistrations)
            return;
        // For the application "app", the first empty id becomes "app-registration-1". The counter
        // is shared by all applications and never reset, so the number differs each time.
        const QString id = frame.registrationId.isEmpty()
                               ? QStringLiteral("%1-registration-%2").arg(frame.applicationId).arg(++m_madeUpIds)
                               : frame.registrationId;
        client->write(m_encoder.createRegistrationResponse(frame.applicationId, id, m_registrationStatus));
        return;
    }
    case DeviceFrame::Kind::Activation: {
        // Keyed by id, so an id the device repeats is answered once.
        QMap<QString, bool> activated;
        for (const QString &id : frame.registrationIds)
            activated.insert(id, !m_unknownRegistrations.contains(id));
        client->write(m_encoder.createActivationResponse(activated));
        return;
    }
    case DeviceFrame::Kind::Ping:
        if (m_answerPings)
            client->write(m_encoder.createPongMessage());
        return;
    case DeviceFrame::Kind::Confirmation:
    case DeviceFrame::Kind::Undecodable:
        return;
    }
}

} // namespace PushTest
