#include "WicketdStandIn.h"
#include "MethodHost.h"
#include "standin/QtPeerServer.h"
#include "standin/VirtualObject.h"

#include <wicketd/options>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <stdexcept>

namespace json = boost::json;

namespace Platform::Wicketd {
namespace {

using ::Wicketd::DevlockInterface;
using ::Wicketd::DevlockPath;
using ::Wicketd::MainInterface;
using ::Wicketd::MainPath;
using ::Wicketd::ServiceName;
using ::Wicketd::SettingsInterface;
using ::Wicketd::SettingsPath;

const QString ControlInterface = QStringLiteral("ru.zyl.Talvor.StandIn.WicketdControl");
const QLatin1String UnixPathPrefix("unix:path=");
// The user an authentication is for when its parameters name none: the device's first user.
constexpr uint DefaultUser = 100000;

using StandIn::ReplyType;

/// The methods of each served interface with the type of their reply.
const std::map<QString, std::map<std::string, ReplyType>> &members()
{
    // This table decides which calls handle() accepts. The control interface is absent, so its
    // calls are neither recorded nor scripted. A member added here also needs its own branch in
    // serviceReply(), because a name that matches no branch there is treated as SetState.
    static const std::map<QString, std::map<std::string, ReplyType>> table{
        {MainInterface,
         {{"Authenticate", ReplyType::Boolean},
          {"ChangeAuthData", ReplyType::Boolean},
          {"UnlockIfNeeded", ReplyType::None},
          {"SetDevlockState", ReplyType::Boolean},
          {"FactorMethod", ReplyType::Any},
          {"SetRegistered", ReplyType::Boolean},
          {"SetResponse", ReplyType::None},
          {"Cancel", ReplyType::None},
          {"MainPageAbandoned", ReplyType::None}}},
        {SettingsInterface,
         {{"RequestChallenge", ReplyType::String},
          {"GetOption", ReplyType::Any},
          {"GetUserOption", ReplyType::Any},
          {"GetUserOptions", ReplyType::Any},
          {"SetUserOption", ReplyType::Boolean}}},
        {DevlockInterface, {{"GetState", ReplyType::Any}, {"SetState", ReplyType::None}}},
    };
    return table;
}

// Flattens the table because scripts are looked up by member name alone, without the interface.
// insert() keeps the first entry for a repeated name, so member names have to stay unique across
// the interfaces.
std::map<std::string, ReplyType> allMembers()
{
    std::map<std::string, ReplyType> all;
    for (const auto &[interface, methods] : members())
        all.insert(methods.begin(), methods.end());
    return all;
}

// Turns a settings value into the Qt type that decides its D-Bus type on the wire. Null gives an
// invalid variant.
QVariant toVariant(const json::value &value)
{
    switch (value.kind()) {
    case json::kind::bool_:
        return value.get_bool();
    case json::kind::int64:
        // Numbers that fit 32 bits travel as D-Bus int32, larger ones as int64: 5 becomes an int,
        // 3000000000 a qlonglong.
        return value.get_int64() >= INT32_MIN && value.get_int64() <= INT32_MAX
                   ? QVariant(int(value.get_int64()))
                   : QVariant(qlonglong(value.get_int64()));
    case json::kind::uint64:
        return QVariant(qulonglong(value.get_uint64()));
    case json::kind::double_:
        return value.get_double();
    case json::kind::string:
        return QString::fromStdString(std::string(value.get_string()));
    case json::kind::array: {
        const auto &array = value.get_array();
        QStringList strings;
        QVariantList items;
        for (const auto &item : array) {
            if (item.is_string())
                strings << QString::fromStdString(std::string(item.get_string()));
            items << toVariant(item);
        }
        // Both lists are filled in step, and equal sizes mean that every item was a string.
        // ["a","b"] becomes a string list and ["a",1] a list of variants; an empty array has 0 of
        // each and becomes an empty string list.
        return strings.size() == items.size() ? QVariant(strings) : QVariant(items);
    }
    case json::kind::object: {
        QVariantMap map;
        for (const auto &[key, item] : value.get_object())
            map.insert(QString::fromStdString(std::string(key)), toVariant(item));
        return map;
    }
    case json::kind::null:
        break;
    }
    return {};
}

// Reads an optional settings object: a missing key gives an empty map, and anything but an object
// is an error that names the key.
QVariantMap toMap(const json::value *value, const char *key)
{
    if (!value)
        return {};
    if (!value->is_object())
        throw StandIn::SettingsError(std::string("'") + key + "' must be an object");
    return toVariant(*value).toMap();
}

// Turns a call's argument into JSON for the record, unwrapping nested variants by recursion. A
// value it has no JSON form for is recorded by its D-Bus signature instead of being dropped, so
// the argument positions stay right.
json::value toJson(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return toJson(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return json::value(value.value<QDBusObjectPath>().path().toStdString());
    // Containers from the wire arrive undecoded as a QDBusArgument, and only these two signatures
    // are decoded. A struct of two integers, for example, is recorded as {"signature": "(ii)"}.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        const QString signature = argument.currentSignature();
        if (signature == QLatin1String("a{sv}"))
            return toJson(qdbus_cast<QVariantMap>(argument));
        if (signature == QLatin1String("av"))
            return toJson(qdbus_cast<QVariantList>(argument));
        return json::object{{"signature", signature.toStdString()}};
    }
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return json::value(value.toString().toStdString());
    // Tokens and challenges are text in this stand-in's hands.
    case QMetaType::QByteArray:
        return json::value(value.toByteArray().toStdString());
    case QMetaType::QStringList: {
        json::array array;
        for (const QString &item : value.toStringList())
            array.emplace_back(item.toStdString());
        return array;
    }
    case QMetaType::QVariantList: {
        json::array array;
        for (const QVariant &item : value.toList())
            array.push_back(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        json::object object;
        const QVariantMap map = value.toMap();
        for (auto item = map.begin(); item != map.end(); ++item)
            object[item.key().toStdString()] = toJson(item.value());
        return object;
    }
    default:
        return json::object{{"signature", QDBusMetaType::typeToSignature(value.userType())}};
    }
}

// A map that came over the wire is still a QDBusArgument, which toMap() would not decode, so it is
// cast; a value that is no map at all gives an empty one.
QVariantMap mapArgument(const QVariant &argument)
{
    if (argument.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(argument);
    return argument.toMap();
}

// Takes the value out of a D-Bus variant; an argument of another type, or a missing one, gives an
// invalid QVariant.
QVariant variantArgument(const QVariant &argument)
{
    return argument.value<QDBusVariant>().variant();
}

// Needed where a reply or signal is declared with a variant ("v"): a bare QVariant would be sent
// as the type it holds.
QVariant wrapped(const QVariant &value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

QString interfacesXml(const QStringList &interfaces)
{
    QString xml;
    for (const QString &interface : interfaces)
        xml += StandIn::interfaceXml(QStringLiteral(":/wicketd/%1.xml").arg(interface));
    return xml;
}

/// One exported object: hands every call to the service and introspects as its interfaces' XML.
class Node : public StandIn::VirtualObject {
public:
    // The handler keeps a reference to the service, which therefore has to outlive the node; the
    // service owns its nodes in m_objects.
    Node(WicketdStandIn &service, const QStringList &interfaces)
        : VirtualObject(interfacesXml(interfaces),
                        [&service](const QDBusMessage &message, const QDBusConnection &connection) {
                            return service.handle(message, connection);
                        })
    {
    }
};

} // namespace

// These are the keys the constructor reads by their literal names, so a setting added there
// belongs here too.
const std::set<std::string> &WicketdStandIn::serviceKeys()
{
    static const std::set<std::string> keys{"socket",  "token",       "state",   "outcome",
                                            "options", "userOptions", "plugins", "deviceActive"};
    return keys;
}

// Checks the settings and throws SettingsError on a bad one, before any socket or bus name is
// touched. Nothing is reachable until start().
WicketdStandIn::WicketdStandIn(const StandIn::Settings &settings, QDBusConnection bus)
    : m_recorder(settings.recordFile())
    , m_script(settings.find(StandIn::Settings::MethodsKey), allMembers())
    , m_bus(bus)
    , m_socketAddress(QString::fromStdString(settings.stringOr("socket", ::Wicketd::PeerAddress.toStdString())))
    , m_token(QByteArray::fromStdString(settings.stringOr("token", "standin-token")))
    , m_outcome(QString::fromStdString(settings.stringOr("outcome", "success")))
    , m_options(toMap(settings.find("options"), "options"))
{
    if (m_outcome != QLatin1String("success") && m_outcome != QLatin1String("failure") &&
        m_outcome != QLatin1String("none"))
        throw StandIn::SettingsError("'outcome' must be \"success\", \"failure\" or \"none\"");
    if (const auto *state = settings.find("state")) {
        // Only an integer passes: 2 is accepted, while 2.0 is parsed as a double and rejected.
        if (!state->is_int64())
            throw StandIn::SettingsError("'state' must be a whole number");
        m_state = int(state->get_int64());
    }
    const QVariantMap users = toMap(settings.find("userOptions"), "userOptions");
    for (auto user = users.begin(); user != users.end(); ++user) {
        bool isNumber = false;
        // JSON keys are strings, so the user id has to be parsed: "100001" is accepted, "abc"
        // throws.
        const uint uid = user.key().toUInt(&isNumber);
        if (!isNumber || user.value().userType() != QMetaType::QVariantMap)
            throw StandIn::SettingsError("'userOptions' maps user ids to objects of options");
        m_userOptions.insert(uid, user.value().toMap());
    }
    // Whether the device's encrypted storage is open, as the hosted methods ask the platform.
    if (const auto *active = settings.find("deviceActive")) {
        if (!active->is_bool())
            throw StandIn::SettingsError("'deviceActive' must be true or false");
        // Set before the plug-ins are loaded below, so that a method asking while it is created
        // already sees the configured state.
        LibLuks::setDeviceActive(active->get_bool());
    }
    if (const auto *plugins = settings.find("plugins")) {
        if (!plugins->is_string())
            throw StandIn::SettingsError("'plugins' must be the path of a folder");
        m_methods = std::make_unique<MethodHost>(QString::fromStdString(std::string(plugins->get_string())));
        connect(m_methods.get(), &MethodHost::optionChanged, this, &WicketdStandIn::notifyOptionChanged);
    }
    // The order matters, as the objects are later picked by index: 0 and 1 are exported to each
    // peer, 2 and 3 on the bus.
    m_objects.push_back(std::make_unique<Node>(*this, QStringList{MainInterface}));
    m_objects.push_back(std::make_unique<Node>(*this, QStringList{SettingsInterface}));
    m_objects.push_back(std::make_unique<Node>(*this, QStringList{DevlockInterface}));
    m_objects.push_back(std::make_unique<Node>(*this, QStringList{ControlInterface}));
}

WicketdStandIn::~WicketdStandIn()
{
    closeSocket();
}

// The name is taken last, so a client that waits for it finds the socket and the bus objects
// already in place. A failure in any step throws.
void WicketdStandIn::start()
{
    listen();
    if (!m_bus.registerVirtualObject(DevlockPath, m_objects[2].get()) ||
        !m_bus.registerVirtualObject(MainPath, m_objects[3].get()))
        throw std::runtime_error("couldn't export the objects: " + m_bus.lastError().message().toStdString());
    takeName();
}

// QDBusServer accepts connections from its construction on, and a connection that arrives before
// newConnection is connected would be served without the daemon's objects. So the socket listens
// under a name of its own first and is renamed into place once everything is connected.
void WicketdStandIn::listen()
{
    const bool onPath = m_socketAddress.startsWith(UnixPathPrefix);
    const QString path = onPath ? m_socketAddress.mid(UnixPathPrefix.size()) : QString();
    if (onPath)
        QDir().mkpath(QFileInfo(path).path());
    // The process id and a counter that grows with each call keep staging names distinct, also
    // when "Return" listens again. With process 42 and the counter at 3, "/run/x" is staged as
    // "/run/x.42.3".
    const QString staging =
        QStringLiteral("%1.%2.%3").arg(path).arg(QCoreApplication::applicationPid()).arg(++m_listens);
    // Only a "unix:path=" address can be staged and renamed; any other form is listened on
    // directly.
    m_server = std::make_unique<QDBusServer>(onPath ? UnixPathPrefix + staging : m_socketAddress);
    if (!m_server->isConnected())
        throw std::runtime_error("couldn't listen on " + m_socketAddress.toStdString() + ": " +
                                 m_server->lastError().message().toStdString());
    // Clients of every user reach the daemon, as on a device.
    m_server->setAnonymousAuthenticationAllowed(true);
    connect(m_server.get(), &QDBusServer::newConnection, this, [this](const QDBusConnection &connection) {
        // The peer is noted before its objects are exported, so that its first call can already be
        // traced to a number. The count is not reset when the socket closes, so a peer that
        // connects after a "Return" never gets an earlier peer's number.
        m_peers.push_back({connection.name(), ++m_peerCount});
        exportPeerObjects(connection);
    });
    // rename() replaces a file already at the path in one step, so a socket file left there does
    // not get in the way.
    if (onPath && std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("couldn't put the socket at " + path.toStdString());
}

// Drops the peers along with everything that refers to them by connection name, the dialog
// registrations included; those names mean nothing after the disconnect. The final path is passed
// on because the server itself was created under the staging name.
void WicketdStandIn::closeSocket()
{
    for (const Peer &peer : m_peers)
        QDBusConnection::disconnectFromPeer(peer.name);
    m_peers.clear();
    m_dialogs.clear();
    StandIn::retirePeerServer(
        m_server, m_socketAddress.startsWith(UnixPathPrefix) ? m_socketAddress.mid(UnixPathPrefix.size()) : QString());
}

void WicketdStandIn::takeName()
{
    if (!m_bus.registerService(ServiceName))
        throw std::runtime_error("couldn't own " + ServiceName.toStdString() + ": " +
                                 m_bus.lastError().message().toStdString());
}

// All peers share the same two nodes, so a handler can tell callers apart only by the connection
// it is given. The copy refers to the same connection and is needed because registering is not a
// const operation.
void WicketdStandIn::exportPeerObjects(const QDBusConnection &connection)
{
    QDBusConnection peer(connection);
    peer.registerVirtualObject(MainPath, m_objects[0].get());
    peer.registerVirtualObject(SettingsPath, m_objects[1].get());
}

// Names the caller for the record: "peer:2" for the second connection to the socket, the sender's
// bus name for a call from the bus.
QString WicketdStandIn::senderOf(const QDBusMessage &message, const QDBusConnection &connection) const
{
    for (const Peer &peer : m_peers) {
        if (peer.name == connection.name())
            return QStringLiteral("peer:%1").arg(peer.number);
    }
    return message.service();
}

// Returns whether the message was taken. An interface or member outside the table gives false and
// leaves no record; so does a call that names no interface.
bool WicketdStandIn::handle(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.interface() == ControlInterface) {
        QDBusConnection(connection).send(controlReply(message));
        return true;
    }
    const auto interface = members().find(message.interface());
    if (interface == members().end() || !interface->second.count(message.member().toStdString()))
        return false;
    const QString sender = senderOf(message, connection);
    // Recorded before it is answered, so a call shows up in arrival order even if its reply is
    // delayed or scripted as an error.
    record(message, sender);
    answer(message, connection, sender);
    return true;
}

void WicketdStandIn::record(const QDBusMessage &message, const QString &sender)
{
    json::array args;
    for (const QVariant &argument : message.arguments())
        args.push_back(toJson(argument));
    m_recorder.record(json::object{{"interface", message.interface().toStdString()},
                                   {"member", message.member().toStdString()},
                                   {"sender", sender.toStdString()},
                                   {"args", std::move(args)}});
}

void WicketdStandIn::answer(const QDBusMessage &message, QDBusConnection connection, const QString &)
{
    // The behaviour is fetched when the call arrives, not when the reply is sent, so a delay does
    // not change which call gets which scripted entry.
    const StandIn::Behaviour behaviour = m_script.next(message.member().toStdString());
    // Captures copies, because a delayed run happens after this method and its caller have
    // returned.
    auto send = [this, message, connection, behaviour]() mutable {
        // A scripted error ends the call here, before any state, option or dialog registration can
        // change.
        if (behaviour.error) {
            connection.send(message.createErrorReply(QString::fromStdString(behaviour.error->name),
                                                     QString::fromStdString(behaviour.error->message)));
            return;
        }
        // Outcome signals are collected while the reply is built and sent after it, so the caller
        // knows its request was accepted before it hears the result.
        std::vector<QDBusMessage> after;
        connection.send(DialogClients::serves(message.member())
                            ? m_dialogs.answer(message, behaviour, connection.name())
                            : serviceReply(message, connection, behaviour, after));
        for (const QDBusMessage &signal : after)
            connection.send(signal);
    };
    if (behaviour.delay.count() == 0) {
        send();
        return;
    }
    // With this object as the timer's context, a pending reply is dropped if the service is
    // destroyed first. Calls arriving during the delay are served meanwhile and may be answered
    // earlier.
    QTimer::singleShot(int(behaviour.delay.count()), this, send);
}

// Builds the reply and applies the call's effects. Signals meant to follow the reply go into
// `after`; those sent by setState() and sendToPeers() leave at once and so precede it.
QDBusMessage WicketdStandIn::serviceReply(const QDBusMessage &message, const QDBusConnection &connection,
                                          const StandIn::Behaviour &behaviour, std::vector<QDBusMessage> &after)
{
    const QString member = message.member();
    const QVariantList args = message.arguments();
    const bool scripted = !behaviour.reply.is_null();
    const bool success = m_outcome == QLatin1String("success");
    const bool silent = m_outcome == QLatin1String("none");

    if (member == QLatin1String("Authenticate") || member == QLatin1String("ChangeAuthData")) {
        const bool accepted = behaviour.replyOr(true);
        // Only Authenticate goes to hosted methods. The configured outcome then plays no part, and
        // ChangeAuthData still follows it.
        if (accepted && member == QLatin1String("Authenticate") && m_methods && !m_methods->isEmpty()) {
            // The methods decide, once the caller has the answer.
            const QVariantMap params = mapArgument(args.value(1));
            // A zero timer runs once control is back in the event loop, after the reply was sent.
            // Started directly, a method that finishes at once would send its outcome ahead of the
            // reply.
            QTimer::singleShot(0, this, [this, connection, params] { runAttempt(connection, params); });
            return message.createReply(true);
        }
        // The reply says only that the request was accepted: with the outcome "failure" it is
        // still true and the failure signal follows, with "none" no signal does. A scripted
        // refusal has no signal either.
        if (accepted && !silent) {
            const bool authenticate = member == QLatin1String("Authenticate");
            QDBusMessage outcome = QDBusMessage::createSignal(
                MainPath, MainInterface,
                authenticate ? (success ? QStringLiteral("Authenticated") : QStringLiteral("AuthenticationFailed"))
                             : (success ? QStringLiteral("AuthDataChanged") : QStringLiteral("ChangeAuthDataFailed")));
            if (authenticate && success)
                outcome << m_token;
            after.push_back(outcome);
        }
        return message.createReply(accepted);
    }
    if (member == QLatin1String("UnlockIfNeeded")) {
        if (!silent)
            after.push_back(
                QDBusMessage::createSignal(MainPath, MainInterface, QStringLiteral("UnlockIfNeededFinished"))
                << success);
        return message.createReply();
    }
    if (member == QLatin1String("SetDevlockState")) {
        // Without a script the caller's token decides; a scripted reply takes the place of that
        // comparison, and a scripted true changes the state whatever token was sent.
        const bool done = behaviour.replyOr(args.value(0).toByteArray() == m_token);
        if (done)
            setState(args.value(1).toInt(), false);
        return message.createReply(done);
    }
    if (member == QLatin1String("FactorMethod")) {
        // A scripted reply comes first, then a hosted method of that name, and last the plain
        // option store in methodAnswer().
        if (scripted)
            return message.createReply(wrapped(toVariant(behaviour.reply)));
        const QString method = args.value(1).toString();
        if (m_methods && m_methods->hosts(method))
            return message.createReply(wrapped(m_methods->message(method, mapArgument(args.value(2)))));
        return message.createReply(wrapped(methodAnswer(args.value(1).toString(), mapArgument(args.value(2)))));
    }
    if (member == QLatin1String("RequestChallenge")) {
        // The counter is part of the argument, so it advances even when a scripted reply is used:
        // after "challenge-1" and one scripted answer comes "challenge-3".
        const std::string challenge = behaviour.replyOr("challenge-" + std::to_string(++m_challenges));
        return message.createReply(QByteArray::fromStdString(challenge));
    }
    // An unknown option is answered with an empty string, since a D-Bus variant must hold some
    // value.
    if (member == QLatin1String("GetOption"))
        return message.createReply(
            wrapped(scripted ? toVariant(behaviour.reply) : m_options.value(args.value(0).toString(), QString())));
    if (member == QLatin1String("GetUserOption")) {
        const QVariant value = m_userOptions.value(args.value(0).toUInt()).value(args.value(1).toString(), QString());
        return message.createReply(wrapped(scripted ? toVariant(behaviour.reply) : value));
    }
    if (member == QLatin1String("GetUserOptions")) {
        if (scripted)
            return message.createReply(toVariant(behaviour.reply).toMap());
        const QVariantMap options = m_userOptions.value(args.value(0).toUInt());
        QVariantMap values;
        // Unlike GetUserOption, this leaves unknown names out: asked for "a" and "b" with only "a"
        // stored, it returns one entry.
        for (const QString &name : args.value(1).toStringList()) {
            if (options.contains(name))
                values.insert(name, options.value(name));
        }
        return message.createReply(values);
    }
    if (member == QLatin1String("SetUserOption")) {
        const bool done = behaviour.replyOr(args.value(1).toByteArray() == m_token);
        if (done) {
            const uint uid = args.value(0).toUInt();
            const QString name = args.value(2).toString();
            const QVariant value = variantArgument(args.value(3));
            // Creates the user's map if there was none. The value is stored before the signal, so
            // a peer that reads the option back on hearing it gets the new value.
            m_userOptions[uid].insert(name, value);
            sendToPeers(QDBusMessage::createSignal(SettingsPath, SettingsInterface, QStringLiteral("UserOptionChanged"))
                        << uid << name << wrapped(value));
        }
        return message.createReply(done);
    }
    if (member == QLatin1String("GetState"))
        return message.createReply(scripted ? toVariant(behaviour.reply).toInt() : m_state);
    // SetState
    setState(args.value(0).toInt(), false);
    return message.createReply();
}

// A method keeps its per-user options in the user's store under "<method>/<name>"; a change is
// reported to every peer as the method's "option-changed" Factor signal.
QVariant WicketdStandIn::methodAnswer(const QString &method, const QVariantMap &message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    const uint uid = message.value(QStringLiteral("uid")).toUInt();
    const QString name = message.value(QStringLiteral("name")).toString();
    const QString key = method + QLatin1Char('/') + name;
    // This is the same store GetUserOption reads, so the option "length" of the method "pin" can
    // also be read there as "pin/length". Messages of other types are echoed unchanged.
    if (type == QLatin1String("get-option"))
        return m_userOptions.value(uid).value(key, QString());
    if (type == QLatin1String("set-option")) {
        const QVariant value = message.value(QStringLiteral("value"));
        m_userOptions[uid].insert(key, value);
        notifyOptionChanged(method, uid, name, value);
        return true;
    }
    return message;
}

// Serves both sources of method options, the hosted plug-ins and methodAnswer(), so peers see the
// same signal either way.
void WicketdStandIn::notifyOptionChanged(const QString &method, uint uid, const QString &name, const QVariant &value)
{
    const QVariantMap params{{QStringLiteral("type"), QStringLiteral("option-changed")},
                             {QStringLiteral("uid"), uid},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("value"), value}};
    sendToPeers(QDBusMessage::createSignal(SettingsPath, SettingsInterface, ::Wicketd::FactorSignal)
                << method << params);
}

void WicketdStandIn::runAttempt(const QDBusConnection &connection, const QVariantMap &params)
{
    const QVariant user = params.value(QStringLiteral("uid"));
    // A missing uid falls back to the default user, but a given 0 is kept. The parameters go to
    // the methods as they came, without the default added.
    const uint uid = user.isValid() ? user.toUInt() : DefaultUser;
    // The connection is held by value because the outcome may come long after this call. It goes
    // to the peer that asked and not to the others, and the token is attached only on success.
    m_methods->authenticate(uid, params, [this, connection](bool passed) {
        QDBusMessage outcome = QDBusMessage::createSignal(
            MainPath, MainInterface, passed ? ::Wicketd::AuthenticatedSignal : ::Wicketd::AuthenticationFailedSignal);
        if (passed)
            outcome << m_token;
        QDBusConnection(connection).send(outcome);
    });
}

QDBusMessage WicketdStandIn::controlReply(const QDBusMessage &message)
{
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("EmitPeerSignal")) {
        QDBusMessage signal = QDBusMessage::createSignal(args.value(0).value<QDBusObjectPath>().path(),
                                                         args.value(1).toString(), args.value(2).toString());
        // Each item of the list is itself a variant and is unwrapped, so the signal carries plain
        // typed arguments such as "s" or "i" rather than a row of "v".
        for (const QVariant &argument : qdbus_cast<QVariantList>(args.value(3)))
            signal << variantArgument(argument);
        sendToPeers(signal);
        return message.createReply();
    }
    if (member == QLatin1String("EmitStateChanged")) {
        setState(args.value(0).toInt(), true);
        return message.createReply();
    }
    if (member == QLatin1String("SendNextMethod"))
        return m_dialogs.sendNextMethod(message);
    if (member == QLatin1String("Leave")) {
        // The bus objects stay registered, so a later "Return" can still be received over the bus
        // connection.
        closeSocket();
        m_bus.unregisterService(ServiceName);
        return message.createReply();
    }
    if (member == QLatin1String("Return")) {
        // With 0 the socket is back before the name, as at the start. With 500 the name returns at
        // once and the socket half a second later, which lets a client meet a daemon that is on
        // the bus but not yet listening.
        const uint delay = args.value(0).toUInt();
        try {
            if (delay == 0)
                listen();
            takeName();
        } catch (const std::exception &e) {
            return message.createErrorReply(QDBusError::Failed, QString::fromStdString(e.what()));
        }
        if (delay > 0)
            QTimer::singleShot(int(delay), this, [this] { listen(); });
        return message.createReply();
    }
    return message.createErrorReply(QDBusError::UnknownMethod, member);
}

// An unchanged state is signalled only when `always` is set, as "EmitStateChanged" does. The new
// state is stored before the signal, so GetState agrees with it, and the signal goes out on the
// bus, not to the peers.
void WicketdStandIn::setState(int state, bool always)
{
    if (state == m_state && !always)
        return;
    m_state = state;
    m_bus.send(QDBusMessage::createSignal(DevlockPath, DevlockInterface, QStringLiteral("StateChanged")) << state);
}

void WicketdStandIn::sendToPeers(const QDBusMessage &signal)
{
    for (const Peer &peer : m_peers)
        QDBusConnection(peer.name).send(signal);
}

} // namespace Platform::Wicketd
