/*
 * Mirrors oFono's modem list from the system bus and announces differences as Qt signals. A
 * GetModems reply fills the working list, each modem added then asks for its SIM properties, and
 * publish() compares the result with what was announced last. The getters return that announced
 * state, not the working list. Bus signals change the working list too, but property changes that
 * arrive before the manager is ready are only recorded. Readiness needs the modem list and an
 * answer, even a failed one, for the SIM of each listed modem.
 */
#include "qofonoext/qofonoextmodemmanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QWeakPointer>

namespace {

const QString Service = QStringLiteral("org.ofono");
const QString ManagerInterface = QStringLiteral("org.ofono.Manager");
const QString ModemInterface = QStringLiteral("org.ofono.Modem");
const QString SimInterface = QStringLiteral("org.ofono.SimManager");

// One element of the GetModems reply: the modem's object path with its properties.
struct ModemEntry {
    QDBusObjectPath path;
    QVariantMap properties;
};
using ModemEntries = QList<ModemEntry>;

// The fields must be read in the order in which they stand in the D-Bus structure, path before
// properties.
const QDBusArgument &operator>>(const QDBusArgument &argument, ModemEntry &entry)
{
    argument.beginStructure();
    argument >> entry.path >> entry.properties;
    argument.endStructure();
    return argument;
}

// The manager only receives entries, but qDBusRegisterMetaType needs both operators, and Qt
// derives the type's D-Bus signature from this one.
QDBusArgument &operator<<(QDBusArgument &argument, const ModemEntry &entry)
{
    argument.beginStructure();
    argument << entry.path << entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ModemEntry)

struct QOfonoExtModemManager::Modem {
    QString path;
    bool powered = false;
    bool present = false;
    // Set once GetProperties has been answered, also with an error. It tells "no card" from "not
    // known yet", which `present` alone can't.
    bool simRead = false;
};

// `modems` is the working state that replies and signals change; publish() copies it into the
// three lists at the end.
struct QOfonoExtModemManager::Private {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusServiceWatcher watcher;
    bool valid = false;
    bool ready = false;
    // Tells an empty modem list from one that has not been read.
    bool listRead = false;
    QList<Modem> modems;
    // What was last announced, against which changes are found.
    QStringList available;
    // Holds only powered modems, so its indexes do not match those of `available`, while those of
    // `present` do.
    QStringList enabled;
    QList<bool> present;
};

QOfonoExtModemManager::QOfonoExtModemManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Without these registrations the GetModems reply could not be converted to ModemEntries.
    qDBusRegisterMetaType<ModemEntry>();
    qDBusRegisterMetaType<ModemEntries>();
    qRegisterMetaType<QList<bool>>();
    d->watcher.setConnection(d->bus);
    d->watcher.addWatchedService(Service);
    connect(&d->watcher, &QDBusServiceWatcher::serviceRegistered, this, &QOfonoExtModemManager::onServiceRegistered);
    connect(&d->watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &QOfonoExtModemManager::onServiceUnregistered);
    d->bus.connect(Service, QStringLiteral("/"), ManagerInterface, QStringLiteral("ModemAdded"), this,
                   SLOT(onModemAdded(QDBusMessage)));
    d->bus.connect(Service, QStringLiteral("/"), ManagerInterface, QStringLiteral("ModemRemoved"), this,
                   SLOT(onModemRemoved(QDBusMessage)));
    // The empty path subscribes to this signal from every modem object. The slots therefore take
    // the whole message, whose path() tells which modem it is about.
    d->bus.connect(Service, QString(), ModemInterface, QStringLiteral("PropertyChanged"), this,
                   SLOT(onModemPropertyChanged(QDBusMessage)));
    d->bus.connect(Service, QString(), SimInterface, QStringLiteral("PropertyChanged"), this,
                   SLOT(onSimPropertyChanged(QDBusMessage)));
    // When oFono runs already, no registration signal will come, so the first read starts here. It
    // follows the subscriptions so that changes made meanwhile are not missed. If oFono is absent
    // the call fails and onServiceRegistered() reads again later.
    readModems();
}

QOfonoExtModemManager::~QOfonoExtModemManager() = default;

QSharedPointer<QOfonoExtModemManager> QOfonoExtModemManager::instance()
{
    // The weak pointer does not keep the manager alive: it goes with its last holder, and the next
    // call makes a new one.
    static QWeakPointer<QOfonoExtModemManager> shared;
    QSharedPointer<QOfonoExtModemManager> manager = shared.toStrongRef();
    if (!manager) {
        manager = QSharedPointer<QOfonoExtModemManager>::create();
        shared = manager;
    }
    return manager;
}

bool QOfonoExtModemManager::valid() const
{
    return d->valid;
}

bool QOfonoExtModemManager::ready() const
{
    return d->ready;
}

QStringList QOfonoExtModemManager::availableModems() const
{
    return d->available;
}

QStringList QOfonoExtModemManager::enabledModems() const
{
    return d->enabled;
}

QList<bool> QOfonoExtModemManager::presentSims() const
{
    return d->present;
}

int QOfonoExtModemManager::presentSimCount() const
{
    // Counts the announced state, so within publish() the result depends on whether d->present has
    // been replaced yet.
    return int(d->present.count(true));
}

bool QOfonoExtModemManager::simPresentAt(int index) const
{
    return index >= 0 && index < d->present.size() && d->present.at(index);
}

void QOfonoExtModemManager::onServiceRegistered()
{
    readModems();
}

void QOfonoExtModemManager::onServiceUnregistered()
{
    d->modems.clear();
    d->listRead = false;
    // Runs while `ready` is still true. The new list is empty, so no presentSimChanged is sent for
    // single cards; listeners see the lists emptied first, then ready and valid turn false.
    publish();
    if (d->ready) {
        d->ready = false;
        emit readyChanged(false);
    }
    if (d->valid) {
        d->valid = false;
        emit validChanged(false);
    }
}

void QOfonoExtModemManager::readModems()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Service, QStringLiteral("/"), ManagerInterface, QStringLiteral("GetModems"));
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    // With `this` as context the callback is dropped if the manager is destroyed before the reply
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<ModemEntries> reply = *finished;
        // The manager stays as it was; the next attempt comes when the service registers.
        if (reply.isError())
            return;
        // The reply is the complete list, so it replaces the entries instead of adding to them.
        d->modems.clear();
        for (const ModemEntry &entry : reply.value())
            addModem(entry.path.path(), entry.properties);
        d->listRead = true;
        if (!d->valid) {
            d->valid = true;
            emit validChanged(true);
        }
        // Needed for an empty list: without modems no SIM reply would come to make the manager
        // ready.
        updateReady();
    });
}

void QOfonoExtModemManager::addModem(const QString &path, const QVariantMap &properties)
{
    // A path is kept once; a repeated one leaves the known entry and its SIM state alone.
    for (const Modem &modem : qAsConst(d->modems)) {
        if (modem.path == path)
            return;
    }
    Modem modem;
    modem.path = path;
    // A missing "Powered" gives an invalid variant, which reads as false.
    modem.powered = properties.value(QStringLiteral("Powered")).toBool();
    d->modems.append(modem);
    readSim(path);
}

void QOfonoExtModemManager::readSim(const QString &path)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Service, path, SimInterface, QStringLiteral("GetProperties"));
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *finished;
        // A modem without a SIM manager holds no card.
        const bool present = !reply.isError() && reply.value().value(QStringLiteral("Present")).toBool();
        // The modem may have been removed while the call was under way; then nothing matches.
        for (Modem &modem : d->modems) {
            if (modem.path == path) {
                modem.present = present;
                modem.simRead = true;
            }
        }
        // Before readiness the reply may be the last one awaited. With two unread modems the first
        // reply announces nothing, and the second publishes both together.
        if (d->ready)
            publish();
        else
            updateReady();
    });
}

void QOfonoExtModemManager::updateReady()
{
    if (d->ready || !d->listRead)
        return;
    for (const Modem &modem : qAsConst(d->modems)) {
        if (!modem.simRead)
            return;
    }
    // Published before `ready` is set: publish() then sends no presentSimChanged for the initial
    // state, and the lists are filled when readyChanged arrives.
    publish();
    d->ready = true;
    emit readyChanged(true);
}

void QOfonoExtModemManager::onModemAdded(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Until the list is read, additions are left to the GetModems reply.
    if (arguments.size() < 2 || !d->listRead)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    // The nested map arrives as an undecoded QDBusArgument, which qdbus_cast unpacks.
    addModem(path, qdbus_cast<QVariantMap>(arguments.at(1)));
    // The modem appears without a card first; the SIM reply corrects that. With a card, a ready
    // manager sends presentSimChanged false, then true, for its index.
    publish();
}

void QOfonoExtModemManager::onModemRemoved(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.isEmpty())
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    for (int i = 0; i < d->modems.size(); ++i) {
        if (d->modems.at(i).path == path) {
            d->modems.removeAt(i);
            break;
        }
    }
    // The removed modem may have been the only one whose SIM was unread, so readiness is checked
    // again.
    if (d->ready)
        publish();
    else
        updateReady();
}

void QOfonoExtModemManager::onModemPropertyChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("Powered"))
        return;
    // The value comes wrapped in a D-Bus variant and must be unwrapped before conversion.
    const bool powered = arguments.at(1).value<QDBusVariant>().variant().toBool();
    for (Modem &modem : d->modems) {
        if (modem.path == message.path())
            modem.powered = powered;
    }
    if (d->ready)
        publish();
}

void QOfonoExtModemManager::onSimPropertyChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("Present"))
        return;
    const bool present = arguments.at(1).value<QDBusVariant>().variant().toBool();
    for (Modem &modem : d->modems) {
        if (modem.path == message.path())
            modem.present = present;
    }
    if (d->ready)
        publish();
}

void QOfonoExtModemManager::publish()
{
    QStringList available;
    QStringList enabled;
    QList<bool> present;
    for (const Modem &modem : qAsConst(d->modems)) {
        available.append(modem.path);
        if (modem.powered)
            enabled.append(modem.path);
        present.append(modem.present);
    }
    // The old flags and count are taken before the lists are replaced, since the comparisons below
    // still need them.
    const QList<bool> before = d->present;
    const int countBefore = presentSimCount();
    const bool availableChanged = available != d->available;
    const bool enabledChanged = enabled != d->enabled;
    // All three lists are stored before the first signal, so a slot that calls any getter sees one
    // consistent state.
    d->available = available;
    d->enabled = enabled;
    d->present = present;
    if (availableChanged)
        emit availableModemsChanged(available);
    if (enabledChanged)
        emit enabledModemsChanged(enabled);
    if (present == before)
        return;
    // The first reading after oFono appeared is the state, not a card being inserted or removed.
    if (d->ready) {
        // Compared by position, and positions past the old end count as new: from [true] to [true,
        // false] only index 1 is announced. Positions that vanished get no signal.
        for (int i = 0; i < present.size(); ++i) {
            if (i >= before.size() || present.at(i) != before.at(i))
                emit presentSimChanged(i, present.at(i));
        }
    }
    emit presentSimsChanged(present);
    // The flags can change while the count stays: [true, false] and [false, true] both hold one
    // card.
    if (presentSimCount() != countBefore)
        emit presentSimCountChanged(presentSimCount());
}
