/*
 * Plays the tab program over a private D-Bus socket: it accepts peers, records their requests,
 * replies as scripted and reports page loads by signal. A call enters through handle(), which
 * passes it to record() and answer(); after a successful reply to a page request answer() calls
 * load(), and fetch() follows redirects one request at a time until a signal ends the load.
 * EmitSignal calls bypass the record and the script. The peer list, filled as connections arrive,
 * serves both to name callers and to address signals. Nothing listens until start() is called.
 */
#include "EmbedTabStandIn.h"
#include "standin/QtPeerServer.h"
#include "standin/VirtualObject.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace json = boost::json;

namespace Platform::EmbedTab {
namespace {

const QString TabInterface = QStringLiteral("ru.talvoros.EmbedTab");
const QString ControlInterface = QStringLiteral("ru.zyl.Talvor.StandIn.EmbedTabControl");
const QString ObjectPath = QStringLiteral("/");
// Ten redirects are followed; an eleventh ends the load with ErrorLoad.
constexpr int MaxRedirects = 10;

using StandIn::ReplyType;

QString interfaceXml(const QString &interface)
{
    return StandIn::interfaceXml(QStringLiteral(":/embedtab/%1.xml").arg(interface));
}

/// The page requests carry text and flags only; anything else is recorded by its type name.
json::value toJson(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return json::value(value.toString().toStdString());
    default:
        return json::object{{"type", value.typeName() ? value.typeName() : "unknown"}};
    }
}

/// The library only ever meets pages of this machine; nothing here reaches out to the network.
bool isLocal(const QUrl &url)
{
    if (url.isLocalFile())
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

} // namespace

const std::set<std::string> &EmbedTabStandIn::serviceKeys()
{
    static const std::set<std::string> keys{"socketDelayMs", "introspection", "ignoreTerm", "finishPrefix"};
    return keys;
}

EmbedTabStandIn::EmbedTabStandIn(const StandIn::Settings &settings, QString socketPath)
    : m_recorder(settings.recordFile())
    , m_script(settings.find(StandIn::Settings::MethodsKey),
               {{"LoadPage", ReplyType::None}, {"LoadAuthPage", ReplyType::None}, {"HideEmbedTab", ReplyType::None}})
    , m_socketPath(std::move(socketPath))
    , m_finishPrefix(QString::fromStdString(settings.stringOr("finishPrefix", "")))
{
    if (const auto *delay = settings.find("socketDelayMs")) {
        // Zero is allowed and makes start() listen at once; -1, 1.5 and text are rejected.
        if (!delay->is_int64() || delay->get_int64() < 0)
            throw StandIn::SettingsError("'socketDelayMs' must be a whole number of milliseconds");
        m_socketDelayMs = int(delay->get_int64());
    }
    if (const auto *introspection = settings.find("introspection")) {
        if (!introspection->is_bool())
            throw StandIn::SettingsError("'introspection' must be true or false");
        m_introspection = introspection->get_bool();
    }
    // Without its introspection data a caller's dynamic proxy cannot learn the interface.
    m_object = std::make_unique<StandIn::VirtualObject>(
        m_introspection ? interfaceXml(TabInterface) + interfaceXml(ControlInterface) : QString(),
        [this](const QDBusMessage &message, const QDBusConnection &connection) { return handle(message, connection); });
    // Only checked here: main() reads the value with get_bool() after constructing this object, so
    // a wrong type has to be stopped at this point.
    if (const auto *ignoreTerm = settings.find("ignoreTerm"); ignoreTerm && !ignoreTerm->is_bool())
        throw StandIn::SettingsError("'ignoreTerm' must be true or false");
    // Redirects have to come back to fetch(), which checks each target before requesting it.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

EmbedTabStandIn::~EmbedTabStandIn()
{
    // QtDBus keeps peer connections by name until they are disconnected, so they are closed while
    // m_object, which they call into, still exists.
    for (const Peer &peer : m_peers)
        QDBusConnection::disconnectFromPeer(peer.name);
    StandIn::retirePeerServer(m_server, m_socketPath);
}

void EmbedTabStandIn::start()
{
    if (m_socketDelayMs == 0) {
        listen();
        return;
    }
    QTimer::singleShot(m_socketDelayMs, this, [this] {
        // An exception must not travel through Qt's event loop, so a failure here is printed and
        // ends the program; without a delay it reaches the caller of start() instead.
        try {
            listen();
        } catch (const std::exception &e) {
            std::cerr << "[E] embedtab-standin: " << e.what() << std::endl;
            QCoreApplication::exit(1);
        }
    });
}

// QDBusServer accepts connections from its construction on, and a connection that arrives before
// newConnection is connected would be served without the object. So the socket listens under a
// name of its own first and is renamed into place once everything is connected.
void EmbedTabStandIn::listen()
{
    // The process id keeps the name distinct, for example tab.sock.42 for tab.sock, and staying in
    // the same directory lets the rename be atomic.
    const QString staging = QStringLiteral("%1.%2").arg(m_socketPath).arg(QCoreApplication::applicationPid());
    m_server = std::make_unique<QDBusServer>(QStringLiteral("unix:path=") + staging);
    if (!m_server->isConnected())
        throw std::runtime_error("couldn't listen on " + m_socketPath.toStdString() + ": " +
                                 m_server->lastError().message().toStdString());
    connect(m_server.get(), &QDBusServer::newConnection, this, [this](const QDBusConnection &connection) {
        // Numbers start at 1 and are not reused, so peer:2 in the record means the second
        // connection accepted.
        m_peers.push_back({connection.name(), ++m_peerCount});
        QDBusConnection(connection).registerVirtualObject(ObjectPath, m_object.get());
        std::cout << "[I] embedtab-standin: peer " << m_peerCount << " connected" << std::endl;
    });
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(m_socketPath).constData()) != 0)
        throw std::runtime_error("couldn't put the socket at " + m_socketPath.toStdString());
    std::cout << "[I] embedtab-standin: listening on " << m_socketPath.toStdString() << std::endl;
}

bool EmbedTabStandIn::handle(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.interface() == ControlInterface && message.member() == QLatin1String("EmitSignal")) {
        QDBusConnection(connection).send(controlReply(message));
        return true;
    }
    if (message.interface() != TabInterface)
        return false;
    const QString member = message.member();
    const bool isPageRequest = member == QLatin1String("LoadPage") || member == QLatin1String("LoadAuthPage");
    if (!isPageRequest && member != QLatin1String("HideEmbedTab"))
        return false;
    // Recorded on arrival, so a call whose reply is delayed or scripted to fail is in the record
    // too.
    record(message, connection);
    answer(message, connection);
    return true;
}

void EmbedTabStandIn::record(const QDBusMessage &message, const QDBusConnection &connection)
{
    // No bus daemon assigns unique names on a peer connection, so the caller is identified by its
    // connection instead.
    QString sender = message.service();
    for (const Peer &peer : m_peers) {
        if (peer.name == connection.name())
            sender = QStringLiteral("peer:%1").arg(peer.number);
    }
    json::array args;
    for (const QVariant &argument : message.arguments())
        args.push_back(toJson(argument));
    m_recorder.record(json::object{{"interface", message.interface().toStdString()},
                                   {"member", message.member().toStdString()},
                                   {"sender", sender.toStdString()},
                                   {"args", std::move(args)}});
}

void EmbedTabStandIn::answer(const QDBusMessage &message, QDBusConnection connection)
{
    // Taken when the call arrives rather than when it is answered, so delays do not change which
    // scripted step a call gets.
    const StandIn::Behaviour behaviour = m_script.next(message.member().toStdString());
    auto send = [this, message, connection, behaviour]() mutable {
        if (behaviour.error) {
            connection.send(message.createErrorReply(QString::fromStdString(behaviour.error->name),
                                                     QString::fromStdString(behaviour.error->message)));
            return;
        }
        // The reply goes first, so the caller has it before BeginLoad; a scripted error has
        // returned above and loads no page.
        connection.send(message.createReply());
        const QString member = message.member();
        if (member != QLatin1String("HideEmbedTab"))
            load(message.arguments().value(0).toString(), member == QLatin1String("LoadAuthPage"));
    };
    if (behaviour.delay.count() == 0) {
        send();
        return;
    }
    // With this as context, the timer's call is dropped if the object is destroyed first.
    QTimer::singleShot(int(behaviour.delay.count()), this, send);
}

QDBusMessage EmbedTabStandIn::controlReply(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The second argument may arrive as a still marshalled QDBusArgument. Its elements can be
    // wrapped in variants, which are removed so that a string goes out in the signal as a string
    // and not as a variant.
    const QVariant list = args.value(1);
    QVariantList arguments;
    for (const QVariant &argument :
         list.userType() == qMetaTypeId<QDBusArgument>() ? qdbus_cast<QVariantList>(list) : list.toList())
        arguments << (argument.userType() == qMetaTypeId<QDBusVariant>() ? argument.value<QDBusVariant>().variant()
                                                                         : argument);
    // Sent before the reply, so a caller that has the reply knows the signal went out ahead of it.
    emitSignal(args.value(0).toString(), arguments);
    return message.createReply();
}

void EmbedTabStandIn::load(const QString &url, bool authPage)
{
    // Emitted even for an address refused below, so a refused page still gives BeginLoad and then
    // ErrorLoad.
    emitSignal(QStringLiteral("BeginLoad"), {url});
    const QUrl target(url);
    if (!isLocal(target)) {
        emitSignal(QStringLiteral("ErrorLoad"), {url, QStringLiteral("Only file: and loopback http: pages load here")});
        return;
    }
    fetch(url, target, authPage, 0);
}

void EmbedTabStandIn::fetch(const QString &url, const QUrl &target, bool authPage, int redirects)
{
    QNetworkReply *reply = m_network.get(QNetworkRequest(target));
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, authPage, redirects] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            // The signal names the address first asked for, not the redirect target. HTTP statuses
            // such as 404 count as errors in Qt and end here too.
            emitSignal(QStringLiteral("ErrorLoad"), {url, reply->errorString()});
            return;
        }
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (location.isEmpty()) {
            emitSignal(QStringLiteral("EndLoad"), {url});
            return;
        }
        // The location may be relative: ../c seen from /a/b becomes /c.
        const QUrl next = reply->url().resolved(location);
        // Tested before isLocal(), because the finish address may lie outside this machine; it is
        // reported and not requested. An empty prefix would match every address, hence the check.
        if (authPage && !m_finishPrefix.isEmpty() && next.toString().startsWith(m_finishPrefix)) {
            emitSignal(QStringLiteral("Finished"), {next.toString()});
            return;
        }
        if (redirects >= MaxRedirects || !isLocal(next)) {
            emitSignal(QStringLiteral("ErrorLoad"), {url, QStringLiteral("Redirected too often or away")});
            return;
        }
        fetch(url, next, authPage, redirects + 1);
    });
}

void EmbedTabStandIn::emitSignal(const QString &member, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, TabInterface, member);
    signal.setArguments(arguments);
    for (const Peer &peer : m_peers)
        QDBusConnection(peer.name).send(signal);
}

} // namespace Platform::EmbedTab
