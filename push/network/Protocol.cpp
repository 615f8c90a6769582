/*
 * Translates between protobuf messages and a byte stream in which each message follows its own
 * length. Outgoing calls fill a message and pass it to encodeFrame, keeping no state. Incoming
 * bytes gather in a buffer; processData cuts off each whole frame and decodeFrame turns it into
 * signals, which run their directly connected handlers before the next frame is looked at. Those
 * handlers may empty the buffer, and a counter lets the loop notice this. The version in force
 * decides whether the access token goes into the connection message, so it must be set before that
 * message is built.
 */
#include "network/Protocol.h"

#include "push.pb.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>

#include <QLoggingCategory>
#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcProtocol, "push.network.protocol")

using Talvor::PushNotifications::Push;

// Writes the body's length as a varint and then the body. A body of 300 bytes gets the prefix AC
// 02 and makes a frame of 302 bytes.
QByteArray encodeFrame(const google::protobuf::MessageLite &message)
{
    std::string frame;
    {
        google::protobuf::io::StringOutputStream stream(&frame);
        google::protobuf::util::SerializeDelimitedToZeroCopyStream(message, &stream);
    }
    return QByteArray(frame.data(), int(frame.size()));
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

/// The length prefix of the frame at the front of some bytes: a base-128 varint of at most five bytes.
struct LengthPrefix {
    enum { Incomplete, Complete, TooLarge } state = Incomplete;
    quint64 length = 0;
    int size = 0;
};

// Each byte gives seven bits, lowest group first, and its top bit says that another follows. For
// AC 02 the first byte gives 44 and the second adds 2 << 7 = 256, so the length is 300 and the
// size 2. If the bytes run out first, the state stays Incomplete and the caller waits for more.
LengthPrefix readLengthPrefix(const char *data, qsizetype available)
{
    constexpr int maxSize = 5;
    LengthPrefix prefix;
    for (int i = 0; i < maxSize && i < available; ++i) {
        const auto byte = static_cast<quint8>(data[i]);
        // The widening to 64 bits matters: the fifth byte is shifted by 28, which could overflow
        // 32 bits. The limit itself is accepted: 80 80 40 is exactly 1048576, while 80 80 80 01
        // reaches 2097152 and is refused at its fourth byte.
        prefix.length |= quint64(byte & 0x7f) << (7 * i);
        // Later bytes only add higher bits, so a length already too large stays so.
        if (prefix.length > Protocol::MaxFrameLength || ((byte & 0x80) && i == maxSize - 1)) {
            prefix.state = LengthPrefix::TooLarge;
            return prefix;
        }
        if (!(byte & 0x80)) {
            prefix.state = LengthPrefix::Complete;
            prefix.size = i + 1;
            return prefix;
        }
    }
    return prefix;
}

bool isActivated(protocol::ActivateRegistrationsResponse_ActivateRegistration_Status status)
{
    using Entry = protocol::ActivateRegistrationsResponse_ActivateRegistration;
    // Just these two answers count as not activated; every other status, also a number unknown
    // here, counts as activated.
    return status != Entry::REGISTRATION_NOT_FOUND && status != Entry::REGISTRATION_INVALID;
}

} // namespace

Protocol::Protocol(QObject *parent)
    : QObject(parent)
    , m_supportedVersions{2, 3}
    , m_features{{3, {Feature::TokenAuthorization}}}
{
    // The minimum, the default version, selectVersion and reset all take the ends of this list as
    // lowest and highest, so it must stay sorted and must not be empty.
    std::sort(m_supportedVersions.begin(), m_supportedVersions.end());
    m_minimumVersion = m_supportedVersions.front();
    m_currentVersion = m_supportedVersions.back();
}

Protocol::~Protocol() = default;

QByteArray Protocol::createConnectionMessage(const QString &deviceId, const QString &accessToken) const
{
    qCDebug(lcProtocol) << "Creating protocol connection message";
    protocol::DeviceMessage message;
    auto *connect = message.mutable_connect_device();
    connect->set_device_id(utf8(deviceId));
    // The lowest version and the whole list are sent whichever version is in force; only the token
    // below depends on that. With version 3 it is added, after setVersion(2) it is left out.
    connect->set_minimumsupportedversion(m_minimumVersion);
    for (const uint version : m_supportedVersions)
        connect->add_supported_versions(version);
    if (isFeatureSupported(Feature::TokenAuthorization))
        message.mutable__meta()->set_access_token(utf8(accessToken));
    return encodeFrame(message);
}

QByteArray Protocol::createActivationMessage(const QSet<QString> &registrationIds) const
{
    qCDebug(lcProtocol) << "Creating activation message";
    protocol::DeviceMessage message;
    // Taking the mutable request already marks it as present, so a set with no usable ids still
    // gives a valid, empty request.
    auto *request = message.mutable_activate_registrations_request();
    for (const QString &id : registrationIds) {
        if (id.isEmpty())
            continue;
        qCDebug(lcProtocol) << "Activating:" << id;
        request->add_registration_ids(utf8(id));
    }
    return encodeFrame(message);
}

QByteArray Protocol::createRegistrationMessage(const QString &applicationId, const QString &registrationId) const
{
    if (registrationId.isEmpty())
        qCDebug(lcProtocol) << "Creating registration message for"
                            << "application:" << applicationId << "registrationId:"
                            << "empty";
    else
        qCDebug(lcProtocol) << "Creating registration message for"
                            << "application:" << applicationId << "registrationId:" << registrationId;
    protocol::DeviceMessage message;
    auto *registration = message.mutable_registration();
    registration->set_application_id(utf8(applicationId));
    // An empty registration id is accepted and changes nothing here but the log text.
    registration->set_registration_id(utf8(registrationId));
    return encodeFrame(message);
}

QByteArray Protocol::createConfirmationMessage(const QString &pushId, bool forwarded) const
{
    qCDebug(lcProtocol) << "Creating confirmation message for"
                        << "pushId:" << pushId << "(push" << (forwarded ? "was forwarded)" : "was not forwarded)");
    protocol::DeviceMessage message;
    auto *confirmation = message.mutable_confirmation();
    confirmation->set_push_id(utf8(pushId));
    confirmation->set_status(forwarded ? protocol::PushStatus::RECEIVED : protocol::PushStatus::APP_NOT_EXIST);
    return encodeFrame(message);
}

QByteArray Protocol::createPingMessage() const
{
    qCDebug(lcProtocol) << "Creating ping message";
    protocol::DeviceMessage message;
    message.mutable_ping()->set_ping(true);
    return encodeFrame(message);
}

QByteArray Protocol::createConnectionResponse(const QString &deviceId, DeviceStatus status, uint selectedVersion) const
{
    protocol::ServerMessage message;
    auto *response = message.mutable_device_status();
    response->set_device_id(utf8(deviceId));
    // The wire enumeration is open: numbers it does not name pass as they are.
    response->set_status(protocol::DeviceStatus::ConnectionStatus(int(status)));
    response->set_selected_version(selectedVersion);
    return encodeFrame(message);
}

QByteArray Protocol::createRegistrationResponse(const QString &applicationId, const QString &registrationId,
                                                RegistrationStatus registrationStatus) const
{
    protocol::ServerMessage message;
    auto *status = message.mutable_application_status();
    status->set_application_id(utf8(applicationId));
    status->set_registration_id(utf8(registrationId));
    status->set_status(protocol::ApplicationStatus::RegistrationStatus(int(registrationStatus)));
    return encodeFrame(message);
}

QByteArray Protocol::createPushMessage(const QString &applicationId, const QString &registrationId,
                                       const QString &pushId, const QString &data) const
{
    protocol::ServerMessage message;
    auto *push = message.mutable_push();
    push->set_application_id(utf8(applicationId));
    push->set_registration_id(utf8(registrationId));
    push->set_push_id(utf8(pushId));
    push->set_data(utf8(data));
    return encodeFrame(message);
}

QByteArray Protocol::createPongMessage() const
{
    protocol::ServerMessage message;
    message.mutable_pong()->set_pong(true);
    return encodeFrame(message);
}

QByteArray Protocol::createActivationResponse(const QMap<QString, bool> &registrations) const
{
    using Entry = protocol::ActivateRegistrationsResponse_ActivateRegistration;
    protocol::ServerMessage message;
    auto *response = message.mutable_activate_registrations_response();
    for (auto registration = registrations.cbegin(); registration != registrations.cend(); ++registration) {
        auto *entry = response->add_registrations();
        entry->set_registration_id(utf8(registration.key()));
        // The false case must be a status that isActivated rejects, so that a decoded response
        // gives back the same flags. The map {a: true, b: false} comes back as (a, true), (b,
        // false) and then the end mark.
        entry->set_status(registration.value() ? Entry::SUCCESS : Entry::REGISTRATION_NOT_FOUND);
    }
    return encodeFrame(message);
}

// Frames may be split or joined in any way across chunks. If the 302-byte frame above arrives as
// 200 and then 110 bytes, the first call finds 198 of 300 body bytes and keeps everything; the
// second decodes the frame, moves the offset to 302 and keeps the last 8 bytes for the next call.
void Protocol::processData(const QByteArray &chunk)
{
    m_buffer.append(chunk);
    // A shared copy keeps the bytes in place while handlers run, whatever they do to the buffer.
    const QByteArray buffer = m_buffer;
    const quint64 clears = m_clears;
    qsizetype offset = 0;
    while (offset < buffer.size()) {
        const LengthPrefix prefix = readLengthPrefix(buffer.constData() + offset, buffer.size() - offset);
        if (prefix.state == LengthPrefix::TooLarge) {
            qCWarning(lcProtocol) << "Server message too large:" << prefix.length << "bytes announced, at most"
                                  << MaxFrameLength << "accepted; dropping the received data";
            // Emptied before the signal, so that a handler finds no leftover bytes and can start a
            // new connection at once.
            clearBuffer();
            emit frameTooLarge(prefix.length);
            return;
        }
        // The prefix is read again on the next call, since nothing of an unfinished frame is
        // consumed. An announced length of 0 passes this test and still moves the offset by its
        // one prefix byte, so the loop always advances.
        if (prefix.state == LengthPrefix::Incomplete || buffer.size() - offset - prefix.size < qsizetype(prefix.length))
            break;
        decodeFrame(buffer.constData() + offset + prefix.size, int(prefix.length));
        // A handler has emptied the buffer, so the rest of the local copy belongs to a stream that
        // was given up. The offset no longer fits m_buffer either; removing that many bytes could
        // take away data of the new stream.
        if (clears != m_clears)
            return;
        offset += prefix.size + qsizetype(prefix.length);
    }
    // Consumed frames are removed in one go after the loop, which avoids moving the remaining
    // bytes once per frame.
    m_buffer.remove(0, int(offset));
}

void Protocol::decodeFrame(const char *body, int length)
{
    protocol::ServerMessage message;
    if (!message.ParseFromArray(body, length)) {
        // One bad message must not hold up every later one (pongs included) on the stream.
        qCWarning(lcProtocol) << "Dropping a server message that does not decode," << length << "bytes";
        return;
    }
    // Selects by which member of the response group the server set; a body of length 0 parses well
    // but sets none and ends in the last case.
    switch (message.responses_case()) {
    case protocol::ServerMessage::kDeviceStatus: {
        qCInfo(lcProtocol) << "Parsing connect responce";
        const auto &status = message.device_status();
        emit connectResult(fromUtf8(status.device_id()), DeviceStatus(int(status.status())), status.selected_version());
        break;
    }
    case protocol::ServerMessage::kApplicationStatus: {
        qCInfo(lcProtocol) << "Parsing registration responce";
        const auto &status = message.application_status();
        emit registrationResult(fromUtf8(status.application_id()), fromUtf8(status.registration_id()),
                                RegistrationStatus(int(status.status())));
        break;
    }
    case protocol::ServerMessage::kPush: {
        qCInfo(lcProtocol) << "Parsing push message";
        const auto &received = message.push();
        const Push record{fromUtf8(received.data()),   fromUtf8(received.title()), fromUtf8(received.message()),
                          fromUtf8(received.action()), fromUtf8(received.image()), fromUtf8(received.sound()),
                          received.category_id()};
        emit push(fromUtf8(received.application_id()), fromUtf8(received.registration_id()),
                  fromUtf8(received.push_id()), record);
        break;
    }
    case protocol::ServerMessage::kPong:
        emit pong();
        break;
    case protocol::ServerMessage::kActivateRegistrationsResponse:
        qCInfo(lcProtocol) << "Parsing activate registrations responce";
        // The message is a local object, so the remaining entries are still announced if a handler
        // clears the buffer midway.
        for (const auto &entry : message.activate_registrations_response().registrations())
            emit activationResult(fromUtf8(entry.registration_id()), isActivated(entry.status()));
        // Also sent when the response has no entries, so a listener can rely on it to learn that
        // the answer is complete.
        emit activationResult(QString(), true);
        break;
    case protocol::ServerMessage::RESPONSES_NOT_SET:
        qCWarning(lcProtocol) << "Unknown server message";
        break;
    }
}

bool Protocol::setVersion(uint version)
{
    if (std::find(m_supportedVersions.begin(), m_supportedVersions.end(), version) == m_supportedVersions.end())
        return false;
    m_currentVersion = version;
    return true;
}

bool Protocol::selectVersion(VersionChoice choice)
{
    switch (choice) {
    case VersionChoice::Lowest:
        // Both choices come from the supported list itself, so setVersion accepts them and the
        // result is true.
        return setVersion(m_supportedVersions.front());
    case VersionChoice::Highest:
        return setVersion(m_supportedVersions.back());
    }
    // Reached only by a value cast from outside the enumeration; the version then stays as it was.
    return false;
}

bool Protocol::isFeatureSupported(Feature feature) const
{
    // A version without an entry yields an empty list, so version 2 has no optional features and
    // needs no entry of its own.
    return m_features.value(m_currentVersion).contains(feature);
}

void Protocol::reset()
{
    m_currentVersion = m_supportedVersions.back();
    // Going through clearBuffer also raises the counter, so a reset from within a handler stops a
    // running processData.
    clearBuffer();
}

void Protocol::clearBuffer()
{
    m_buffer.clear();
    // Counted even if the buffer was already empty, because processData may still be working
    // through its own copy.
    ++m_clears;
}
