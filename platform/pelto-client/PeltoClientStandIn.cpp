/*
 * Listens on a Unix socket and plays an authentication client over direct D-Bus connections,
 * without a bus daemon between. After start, each new connection gets its own PeerObject with two
 * adaptors. The slots of AuthAdaptor pass the raw message to PeerObject::answer, which records the
 * call, asks the script for the behaviour and sends the reply itself. ControlAdaptor writes
 * settings files into the shared directory instead. Recorder and script belong to the one
 * PeltoClientStandIn, so the calls of all peers share them.
 */
#include "PeltoClientStandIn.h"

#include "standin/QtPeerServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <stdexcept>

namespace json = boost::json;

namespace Platform::PeltoClient {
namespace {

const QString ObjectPath = QStringLiteral("/peltoauth");
const QString DefaultSharedDirectory = QStringLiteral("/srv/shared/ru.vt_orbeline/pelto_client");

const std::map<std::string, StandIn::ReplyType> &members()
{
    // Any: a scripted reply goes out in its JSON type, so that a test can play a client that answers
    // with the wrong one.
    static const std::map<std::string, StandIn::ReplyType> table{
        {"checkPassword", StandIn::ReplyType::Any},
        {"validateCert", StandIn::ReplyType::Any},
        {"getCertList", StandIn::ReplyType::Any},
    };
    return table;
}

// Picks the Qt type that decides the D-Bus type of the reply: true becomes a boolean, 3 an INT32
// and ["a"] a list of strings. Null and objects throw.
QVariant toVariant(const json::value &value)
{
    switch (value.kind()) {
    case json::kind::bool_:
        return value.get_bool();
    case json::kind::int64:
        // Narrowed to int so that the reply goes out as INT32 rather than INT64.
        return int(value.get_int64());
    case json::kind::uint64:
        return uint(value.get_uint64());
    case json::kind::double_:
        return value.get_double();
    case json::kind::string:
        return QString::fromStdString(std::string(value.get_string()));
    case json::kind::array: {
        QStringList strings;
        for (const auto &item : value.get_array()) {
            if (!item.is_string())
                throw StandIn::SettingsError("a scripted list holds strings only");
            strings << QString::fromStdString(std::string(item.get_string()));
        }
        // An empty array still gives a QStringList, so "certs": [] passes the constructor's type
        // check.
        return strings;
    }
    default:
        break;
    }
    throw StandIn::SettingsError("a scripted reply is a boolean, a number, a string or a list of strings");
}

} // namespace

PeerObject::PeerObject(PeltoClientStandIn &service, const QDBusConnection &connection, int number)
    : QObject(&service)
    , m_service(service)
    , m_connection(connection)
    , m_number(number)
{
    // Both adaptors are owned through QObject parentage, and QtDBus finds them as children of the
    // registered object.
    new AuthAdaptor(this);
    new ControlAdaptor(this);
}

void PeerObject::answer(const QDBusMessage &message, const QVariant &fallback)
{
    json::array args;
    for (const QVariant &argument : message.arguments())
        args.emplace_back(argument.toString().toStdString());
    m_service.recorder().record(json::object{{"interface", message.interface().toStdString()},
                                             {"member", message.member().toStdString()},
                                             {"sender", QStringLiteral("peer:%1").arg(m_number).toStdString()},
                                             {"args", std::move(args)}});
    // Keeps QtDBus from sending the slot's own return value, which would be a second reply. Set
    // before the script is read, so that it holds for errors too.
    message.setDelayedReply(true);
    QDBusMessage reply;
    try {
        const StandIn::Behaviour behaviour = m_service.script().next(message.member().toStdString());
        if (behaviour.error)
            reply = message.createErrorReply(QString::fromStdString(behaviour.error->name),
                                             QString::fromStdString(behaviour.error->message));
        else
            reply = message.createReply(behaviour.reply.is_null() ? fallback : toVariant(behaviour.reply));
        // The finished reply and the connection are copied into the timer's callback, as the
        // message is gone by then. With this as context, the callback is dropped if the object is
        // destroyed first.
        if (behaviour.delay.count() > 0) {
            QTimer::singleShot(int(behaviour.delay.count()), this,
                               [connection = m_connection, reply]() mutable { connection.send(reply); });
            return;
        }
    } catch (const std::exception &e) {
        // An unusable scripted value, such as an object, thus reaches the caller as a D-Bus error;
        // an exception must not leave a slot and pass through Qt's event loop.
        reply =
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QString::fromUtf8(e.what()));
    }
    m_connection.send(reply);
}

AuthAdaptor::AuthAdaptor(PeerObject *parent)
    : QDBusAbstractAdaptor(parent)
    , m_object(parent)
{
}

// The string parameters only shape the D-Bus signature, as answer reads them from the message.
// QtDBus fills in the trailing QDBusMessage, which isn't part of that signature.
QString AuthAdaptor::checkPassword(const QString &, const QString &, const QDBusMessage &message)
{
    m_object->answer(message, QStringLiteral("success"));
    // Never sent, because answer has marked the reply as delayed.
    return {};
}

QString AuthAdaptor::validateCert(const QString &, const QString &, const QString &, const QDBusMessage &message)
{
    m_object->answer(message, QStringLiteral("success"));
    return {};
}

QStringList AuthAdaptor::getCertList(const QDBusMessage &message)
{
    // Without a scripted reply the configured list goes out, which is empty if "certs" isn't set.
    m_object->answer(message, m_object->service().certs());
    return {};
}

ControlAdaptor::ControlAdaptor(PeerObject *parent)
    : QDBusAbstractAdaptor(parent)
    , m_object(parent)
{
}

void ControlAdaptor::WriteAttempts(uint uid, int attempts)
{
    // For uid 1000 this is "1000.conf" in the shared directory. The QSettings destructor writes
    // the file, so the write is attempted before the control call is answered.
    QSettings file(QStringLiteral("%1/%2.conf").arg(m_object->service().sharedDirectory()).arg(uid),
                   QSettings::NativeFormat);
    file.setValue(QStringLiteral("attempts"), attempts);
}

void ControlAdaptor::WritePolicy(int maxAttempts)
{
    QSettings file(m_object->service().sharedDirectory() + QStringLiteral("/current.conf"), QSettings::NativeFormat);
    // NativeFormat is an INI file on Unix, where a key without a group lands in the [General]
    // section.
    file.setValue(QStringLiteral("max-attempts"), maxAttempts);
}

const std::set<std::string> &PeltoClientStandIn::serviceKeys()
{
    // The keys that the constructor reads by name; main hands them to Settings::fromFile.
    static const std::set<std::string> keys{"certs", "sharedDirectory"};
    return keys;
}

PeltoClientStandIn::PeltoClientStandIn(const StandIn::Settings &settings, const QString &socketPath)
    : m_recorder(settings.recordFile())
    , m_script(settings.find(StandIn::Settings::MethodsKey), members())
    , m_socketPath(socketPath)
    , m_sharedDirectory(
          QString::fromStdString(settings.stringOr("sharedDirectory", DefaultSharedDirectory.toStdString())))
{
    if (const json::value *certs = settings.find("certs")) {
        // A value that isn't an array becomes an invalid QVariant and fails the check below, so a
        // single string isn't taken for a list of one.
        const QVariant list = certs->is_array() ? toVariant(*certs) : QVariant();
        if (list.userType() != QMetaType::QStringList)
            throw StandIn::SettingsError("'certs' must be a list of strings");
        m_certs = list.toStringList();
    }
}

PeltoClientStandIn::~PeltoClientStandIn()
{
    // Also runs if start was never called, with m_server still null.
    StandIn::retirePeerServer(m_server, m_socketPath);
}

// QDBusServer accepts connections from its construction on; the socket listens under a name of its
// own until newConnection is connected, then is renamed into place, where the method looks for it.
void PeltoClientStandIn::start()
{
    QDir().mkpath(QFileInfo(m_socketPath).path());
    // With pid 412, "/tmp/p.sock" is staged as "/tmp/p.sock.412". Staying in the same directory
    // lets the rename below be a single atomic step.
    const QString staging = QStringLiteral("%1.%2").arg(m_socketPath).arg(QCoreApplication::applicationPid());
    m_server = std::make_unique<QDBusServer>(QStringLiteral("unix:path=") + staging);
    if (!m_server->isConnected())
        throw std::runtime_error("couldn't listen on " + m_socketPath.toStdString() + ": " +
                                 m_server->lastError().message().toStdString());
    connect(m_server.get(), &QDBusServer::newConnection, this, [this](const QDBusConnection &connection) {
        QDBusConnection peer(connection);
        // The service is the parent, so the object lives until the service goes. The first peer
        // gets number 1 and is recorded as "peer:1".
        peer.registerObject(ObjectPath, new PeerObject(*this, connection, ++m_peers), QDBusConnection::ExportAdaptors);
    });
    // Replaces a socket file left at that path. The server keeps listening, since a rename changes
    // only the name of the bound socket.
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(m_socketPath).constData()) != 0)
        throw std::runtime_error("couldn't put the socket at " + m_socketPath.toStdString());
}

} // namespace Platform::PeltoClient
