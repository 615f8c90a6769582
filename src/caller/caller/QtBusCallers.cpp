/*
 * Finds out which process is behind a bus name over QtDBus and hands the result to callbacks,
 * asking once for callers that wait on the same name. A question goes from identify to
 * credentialsArrived, through askSandbox when the process is the sandbox's proxy, and ends in
 * complete, which settles the name's entry and runs the waiting callbacks. identifyNow takes a
 * blocking shortcut past the sandbox. These steps share m_entries without a lock, so calls belong
 * on the object's own thread, where the replies and the leave signal arrive too.
 */
#include "caller/QtBusCallers.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

namespace Caller {
namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");

QDBusMessage credentialsCall(const QString &name)
{
    // The daemon's interface has the same name as its service, so BusService fills both places.
    QDBusMessage call =
        QDBusMessage::createMethodCall(BusService, BusPath, BusService, QStringLiteral("GetConnectionCredentials"));
    call << name;
    return call;
}

QVariantMap mapOf(const QVariant &value)
{
    // QtDBus hands over a nested container still marshalled, and toMap would make an empty map of
    // that.
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// What the bus daemon said of the connection, taken as the answer arrived: the connecting process
// started before the bus could answer for it.
Identity identityOf(const QDBusMessage &reply, const ReadOptions &options)
{
    Credentials credentials;
    credentials.reportedAt = Credentials::bootClock();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Identity identity;
        identity.credentials = credentials;
        identity.refusal = Refusal::NoProcessId;
        identity.reason = (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
        return identity;
    }
    const QVariantMap map = mapOf(reply.arguments().constFirst());
    // The type is tested, not converted: a missing key or a value of another type leaves the field
    // at its default.
    if (const QVariant uid = map.value(QStringLiteral("UnixUserID")); uid.userType() == QMetaType::UInt)
        credentials.uid = uid.toUInt();
    if (const QVariant pid = map.value(QStringLiteral("ProcessID")); pid.userType() == QMetaType::UInt)
        credentials.pid = static_cast<pid_t>(pid.toUInt());
    if (const QVariant groups = map.value(QStringLiteral("UnixGroupIDs")); groups.isValid()) {
        std::vector<gid_t> gids;
        if (groups.userType() == qMetaTypeId<QDBusArgument>()) {
            for (const uint gid : qdbus_cast<QList<uint>>(groups.value<QDBusArgument>()))
                gids.push_back(gid);
        }
        credentials.groups = std::move(gids);
    }
    // The label comes as bytes that may end in NULs: "abc" followed by two NULs is cut to "abc",
    // so it compares as text.
    QByteArray label = map.value(QStringLiteral("LinuxSecurityLabel")).toByteArray();
    while (label.endsWith('\0'))
        label.chop(1);
    credentials.securityLabel = label.toStdString();
    return Identity::read(credentials, options);
}

} // namespace

QtBusCallers &QtBusCallers::of(const QDBusConnection &bus, const Options &options)
{
    static QHash<QString, QPointer<QtBusCallers>> callers;
    QPointer<QtBusCallers> &found = callers[bus.name()];
    // The QPointer turns null when the application object deletes its child, so a later call makes
    // a new object. `options` counts only in a call that makes one.
    if (!found)
        found = new QtBusCallers(bus, options, QCoreApplication::instance());
    return *found;
}

QtBusCallers::QtBusCallers(const QDBusConnection &bus, QObject *parent)
    : QtBusCallers(bus, Options{}, parent)
{
}

QtBusCallers::QtBusCallers(const QDBusConnection &bus, Options options, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_options(std::move(options))
{
    // One match for every name that leaves, before any question, so that no leave goes unseen.
    m_bus.connect(BusService, BusPath, BusService, QStringLiteral("NameOwnerChanged"),
                  {QString(), QString(), QLatin1String("")}, QStringLiteral("sss"), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
}

QtBusCallers::~QtBusCallers()
{
    // QtDBus finds the subscription to remove by its arguments, so these must stay the same as in
    // the constructor's connect.
    m_bus.disconnect(BusService, BusPath, BusService, QStringLiteral("NameOwnerChanged"),
                     {QString(), QString(), QLatin1String("")}, QStringLiteral("sss"), this,
                     SLOT(nameOwnerChanged(QString, QString, QString)));
}

Identity QtBusCallers::kept(Entry &entry)
{
    // Written back, so the next use starts from what this check found; the entry stays ready
    // whatever the outcome.
    entry.identity = entry.identity.confirmed(m_options.read);
    return entry.identity;
}

void QtBusCallers::identify(const QDBusMessage &message, QObject *context, Done done)
{
    identify(message.service(), context, std::move(done));
}

void QtBusCallers::identify(const QString &name, QObject *context, Done done)
{
    Entry &entry = m_entries[name];
    if (entry.ready) {
        // The callback runs before identify returns. It gets a copy, so it may call into this
        // object and change the table.
        done(kept(entry));
        return;
    }
    // The first waiter makes the size 1 and sends the question; a second makes it 2 and just
    // shares the coming answer.
    entry.waiting.append({context, std::move(done)});
    if (entry.waiting.size() > 1)
        return;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(credentialsCall(name)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *finished) {
        // The watcher is emitting this very signal, so it may not be deleted on the spot.
        finished->deleteLater();
        credentialsArrived(name, finished->reply());
    });
}

void QtBusCallers::credentialsArrived(const QString &name, const QDBusMessage &reply)
{
    Identity identity = identityOf(reply, m_options.read);
    if (m_options.askSandbox && Sandbox::isProxy(identity, m_options.sandboxProxy)) {
        // The entry stays unready with its waiters during this second question, so further callers
        // of identify still join the queue.
        askSandbox(name, std::move(identity));
        return;
    }
    complete(name, identity);
}

void QtBusCallers::askSandbox(const QString &name, Identity identity)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(name, QString::fromLatin1(Sandbox::Path),
                                       QString::fromLatin1(Sandbox::Interface), QString::fromLatin1(Sandbox::Method));
    // A proxy that never answers holds up nobody but its own caller, and that only this long.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_options.sandboxTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, identity = std::move(identity)](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                // An error, a timeout or an answer without these keys leaves both empty, and
                // withAnswer then returns the proxy's own identity unchanged.
                std::optional<uid_t> uid;
                std::string exe;
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    const QVariantMap answer = mapOf(reply.arguments().constFirst());
                    if (const QVariant value = answer.value(QStringLiteral("uid")); value.canConvert<uint>())
                        uid = value.toUInt();
                    exe = answer.value(QStringLiteral("exe")).toString().toStdString();
                }
                complete(name, Sandbox::withAnswer(identity, uid, exe));
            });
}

void QtBusCallers::complete(const QString &name, const Identity &identity)
{
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return;
    // The waiters are taken out and the entry settled before any callback runs, since a callback
    // may call identify again and move or erase entries.
    const QList<Waiter> waiting = std::exchange(found->waiting, {});
    // A failed question is asked again next time; a connection that left is forgotten.
    const bool keep = !found->left && identity.credentials.pid > 0;
    // Only the process id and the leave decide: an identity that has an id but carries a refusal
    // is kept too.
    if (keep) {
        found->identity = identity;
        found->ready = true;
    } else {
        m_entries.erase(found);
    }
    for (const Waiter &waiter : waiting) {
        // Checked right before its own call, because an earlier callback in this loop may have
        // deleted the context.
        if (waiter.context)
            waiter.done(identity);
    }
}

Identity QtBusCallers::identifyNow(const QString &name)
{
    if (auto found = m_entries.find(name); found != m_entries.end() && found->ready)
        return kept(*found);
    // This blocks without running the event loop, so no reply or leave signal is handled on this
    // thread meanwhile.
    const Identity identity = identityOf(m_bus.call(credentialsCall(name)), m_options.read);
    Entry &entry = m_entries[name];
    // With waiters present an asynchronous question is under way, and the entry is left for
    // complete to settle. A proxy is not kept, or a later identify would find it ready and never
    // ask the sandbox.
    if (entry.waiting.isEmpty() && identity.credentials.pid > 0 &&
        !Sandbox::isProxy(identity, m_options.sandboxProxy)) {
        entry.identity = identity;
        entry.ready = true;
    } else if (entry.waiting.isEmpty()) {
        // Removes the blank entry that the lookup above may have created.
        m_entries.remove(name);
    }
    return identity;
}

void QtBusCallers::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (!newOwner.isEmpty())
        return;
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return;
    // Erasing an entry with waiters would lose their callbacks. Marked as left instead, it lets
    // complete answer them and then drop it.
    if (found->waiting.isEmpty())
        m_entries.erase(found);
    else
        found->left = true;
}

} // namespace Caller
