/*
 * Runs the SIM PIN query: it follows oFono's modems and SIM cards, picks a SIM that needs a PIN or
 * PUK and signals for input. SIM changes lead to handleSimStateChange(), which lets
 * updateSimState() work out the new state, compares it with the state before and emits the
 * differences. A round of questions opens with setSimPinCompleted(false) and closes with
 * setSimPinCompleted(true); in between, m_handledModems holds the modems already dealt with. Apart
 * from that, a card that comes or goes can make a dialog service show a window, whose answer may
 * lead to a reboot.
 */
#include "PinAsker.h"

#include "PinQueryAdaptor.h"

#include <CallerProcess.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDebug>
#include <mlite5/MGConfItem.h>
#include <qofono-qt5/qofonomanager.h>
#include <qofono-qt5/qofonosimmanager.h>
#include <qofonoext/qofonoextmodemmanager.h>
#include <qofonoext/qofonoextsiminfo.h>

namespace {

const QString ServiceName = QStringLiteral("com.vinta.PinQuery");
const QString ObjectPath = QStringLiteral("/com/vinta/PinQuery");
const QString DialogService = QStringLiteral("ru.talvoros.pinasker.dialog");
const QString DialogPath = QStringLiteral("/");
const QString DsmeService = QStringLiteral("com.halvik.dsme");
const QString DsmeRequestPath = QStringLiteral("/com/halvik/dsme/request");
const QString DsmeRequestInterface = QStringLiteral("com.halvik.dsme.request");
const QString SubscriberIdentityKey = QStringLiteral("/apps/vinta-settings/cellular_subscriberidentity");
const QString LastSubscriberIdentitiesKey = QStringLiteral("/apps/vinta-settings/last_cellular_subscriberidentities");
const QString RebootOnSimInsertKey = QStringLiteral("/desktop/glimmark-vinta-home/reboot_on_sim_insert");
const QString RebootWarningOnSimRemoveKey = QStringLiteral("/desktop/glimmark-vinta-home/reboot_warning_on_sim_remove");
const QString OfonoService = QStringLiteral("org.ofono");
const QString SimManagerInterface = QStringLiteral("org.ofono.SimManager");
const QString PresentProperty = QStringLiteral("Present");
const QString PinRequiredProperty = QStringLiteral("PinRequired");

} // namespace

PinAsker::PinAsker(QObject *parent)
    : QObject(parent)
    , m_ofonoManager(QOfonoManager::instance())
    , m_modemManager(QOfonoExtModemManager::instance())
{
    // registerObject() exports the adaptors of the object by default, so the adaptor has to exist
    // first. It belongs to this object.
    new PinQueryAdaptor(this);
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.registerObject(ObjectPath, this)) {
        qCritical("Can't register /com/vinta/PinQuery object for the D-Bus service.");
        return;
    }
    // The name follows the object, so a client that sees the service appear finds the object
    // already there.
    if (!session.registerService(ServiceName)) {
        session.unregisterObject(ObjectPath);
        qCritical("Can't register com.vinta.PinQuery service on the session bus");
        return;
    }
    m_registered = true;
    m_simStatus = SimUndefined;
    m_simPinRequired = false;

    auto *dialogWatcher =
        new QDBusServiceWatcher(DialogService, session, QDBusServiceWatcher::WatchForUnregistration, this);
    // A dialog service that has left the bus can't show its window any more. Without this reset
    // the flag would keep blocking PIN requests.
    connect(dialogWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { m_windowVisible = false; });

    connect(m_ofonoManager.data(), &QOfonoManager::modemAdded, this, &PinAsker::modemAdded);
    connect(m_ofonoManager.data(), &QOfonoManager::modemRemoved, this, &PinAsker::modemRemoved);
    connect(m_ofonoManager.data(), &QOfonoManager::availableChanged, this, &PinAsker::managerAvailable);
    connect(m_modemManager.data(), &QOfonoExtModemManager::enabledModemsChanged, this, &PinAsker::enabledModemsChanged);
    // oFono and the modem manager can become ready in either order. managerAvailable() does
    // nothing until both are, so each of them triggers it.
    connect(m_modemManager.data(), &QOfonoExtModemManager::readyChanged, this,
            [this] { managerAvailable(m_ofonoManager->available()); });
    connect(m_modemManager.data(), &QOfonoExtModemManager::presentSimsChanged, this,
            [this] { managerAvailable(m_ofonoManager->available()); });
    connect(m_modemManager.data(), &QOfonoExtModemManager::presentSimChanged, this, &PinAsker::simPresenceChanged);
    // Before any SIM manager exists, so that no change that oFono sends after it is missed.
    QDBusConnection::systemBus().connect(OfonoService, QString(), SimManagerInterface,
                                         QStringLiteral("PropertyChanged"), this,
                                         SLOT(simPropertyChanged(QDBusMessage)));

    MGConfItem(SubscriberIdentityKey).unset();
    // Both settings are read once, so a later change takes effect only with the next start.
    m_rebootOnSimInsert = MGConfItem(RebootOnSimInsertKey).value(false).toBool();
    m_rebootWarningOnSimRemove = MGConfItem(RebootWarningOnSimRemoveKey).value(false).toBool();

    // The signals above tell of changes only; managers that are ready by now are picked up here.
    managerAvailable(m_ofonoManager->available());
}

PinAsker::~PinAsker()
{
    // An instance whose registration failed has nothing on the bus to give back.
    if (!m_registered)
        return;
    QDBusConnection session = QDBusConnection::sessionBus();
    session.unregisterService(ServiceName);
    session.unregisterObject(ObjectPath);
}

// Local calls pass, and D-Bus callers must belong to the privileged group or be root. A refused
// caller gets its error reply here, so the calling method just has to return.
bool PinAsker::isPrivileged(const QDBusContext *call)
{
    if (!call || !call->calledFromDBus())
        return true;
    const CallerProcess caller = CallerProcess::of(*call);
    const bool privileged = caller.group == QLatin1String("privileged") || caller.user == QLatin1String("root");
    if (!privileged)
        call->sendErrorReply(QDBusError::AccessDenied,
                             QStringLiteral("PID %1 is not in privileged group").arg(caller.pid));
    return privileged;
}

// May run many times, as each change of the present SIMs leads here too; modemAdded() skips the
// modems it already knows.
void PinAsker::managerAvailable(bool available)
{
    if (!available || !m_modemManager->ready())
        return;
    const QStringList modems = m_ofonoManager->modems();
    if (modems.isEmpty()) {
        m_modemStatus = NoModem;
        m_simStatus = NoSim;
        emit modemStatusChanged();
        emit simStatusChanged();
        return;
    }
    for (int i = 0; i < modems.size(); ++i) {
        // Holds back updateSimState() in modemAdded() until the last modem of the list, so that it
        // doesn't judge a half-filled map: with three modems, only the third sets the flag. It
        // stays set after the loop, so a modem that oFono adds later is evaluated at once.
        m_lastEnumeratedModem = i == modems.size() - 1;
        modemAdded(modems.at(i));
    }
    simStateChanged();
}

void PinAsker::modemAdded(const QString &path)
{
    if (m_simManagers.contains(path) || !m_modemManager->ready())
        return;
    auto *simManager = new QOfonoSimManager(this);
    simManager->setModemPath(path);
    // A SIM manager that comes back reads the SIM afresh: nothing sent before still holds.
    connect(simManager, &QOfonoSimManager::validChanged, this, [this, path](bool valid) {
        if (!valid)
            m_signalledSims.remove(path);
    });
    connect(simManager, &QOfonoSimManager::pinRequiredChanged, this, &PinAsker::simStateChanged);
    connect(simManager, &QOfonoSimManager::presenceChanged, this, &PinAsker::simStateChanged);
    connect(simManager, &QOfonoSimManager::validChanged, this, &PinAsker::simStateChanged);
    connect(simManager, &QOfonoSimManager::subscriberIdentityChanged, this, &PinAsker::subscriberIdentityChanged);
    m_simManagers.insert(path, simManager);
    auto *simInfo = new QOfonoExtSimInfo(this);
    simInfo->setModemPath(path);
    m_simInfos.insert(path, simInfo);
    // Only the first modem changes the modem status; further ones find it ready.
    if (m_simManagers.size() == 1) {
        m_modemStatus = ModemReady;
        emit modemStatusChanged();
    }
    if (m_lastEnumeratedModem)
        updateSimState();
}

void PinAsker::modemRemoved(const QString &path)
{
    delete m_simManagers.take(path);
    delete m_simInfos.take(path);
    m_signalledSims.remove(path);
    if (m_simManagers.isEmpty()) {
        m_modemStatus = NoModem;
        emit modemStatusChanged();
    }
    updateSimState();
}

// Picks the first newly enabled modem as the one to ask for: with A known and A and B reported, B
// becomes the requested modem. An empty known list means there is nothing to compare with, so the
// modems of the first report, or of one that follows an empty report, don't count as new.
// m_newModemEnabled makes handleSimStateChange() ask even if the PIN state itself looks unchanged.
void PinAsker::enabledModemsChanged(const QStringList &modems)
{
    if (!m_knownEnabledModems.isEmpty()) {
        for (const QString &modem : modems) {
            if (m_knownEnabledModems.contains(modem))
                continue;
            qDebug("Enabled modems added. Check SIM PIN");
            m_newModemEnabled = true;
            m_requestedModemPath = modem;
            break;
        }
    }
    m_knownEnabledModems = modems;
}

bool PinAsker::isSlotEnabledAndHasSimCard(const QString &path) const
{
    // The position of the path in availableModems() serves as the slot number for simPresentAt().
    return m_modemManager->enabledModems().contains(path) &&
           m_modemManager->simPresentAt(int(m_modemManager->availableModems().indexOf(path)));
}

bool PinAsker::isSimPresent(const QString &path) const
{
    // What oFono signalled last wins, and the SIM manager's value is the fallback. The path must
    // be a key of m_simManagers: the fallback is evaluated in either case, so the pointer is
    // always followed.
    return m_signalledSims.value(path).value(PresentProperty, m_simManagers.value(path)->present()).toBool();
}

int PinAsker::simPinType(const QString &path) const
{
    return m_signalledSims.value(path)
        .value(PinRequiredProperty, int(m_simManagers.value(path)->pinRequired()))
        .toInt();
}

// Works out the SIM status and the modem to ask for, and emits none of the signals for them. False
// means the picture is still incomplete and the caller must not act on it; a later change
// evaluates again. By then m_simPinRequired is already cleared, so callers that compare need a
// copy taken before the call.
bool PinAsker::updateSimState()
{
    m_simPinRequired = false;
    bool found = false;
    for (auto it = m_simManagers.cbegin(); it != m_simManagers.cend(); ++it) {
        if (!it.value()->isValid())
            return false;
        // The modem manager already sees a card that the SIM side doesn't report yet, so its PIN
        // state can't be relied on.
        if (isSlotEnabledAndHasSimCard(it.key()) && !isSimPresent(it.key()))
            return false;
        // Without a requested modem any modem will do. A requested one that has no SIM manager
        // leaves found false, and the status becomes SimUndefined.
        if (m_requestedModemPath.isEmpty() || m_requestedModemPath == it.key())
            found = true;
    }
    if (m_modemManager->presentSimCount() == 0) {
        m_simStatus = NoSim;
    } else if (found) {
        m_simStatus = SimReady;
        for (auto it = m_simManagers.cbegin(); it != m_simManagers.cend(); ++it) {
            if (!m_requestedModemPath.isEmpty() && m_requestedModemPath != it.key())
                continue;
            if (m_handledModems.contains(it.key()) || !isSimPresent(it.key()))
                continue;
            // Only a SIM PIN or PUK is asked for here; SIMs that wait for another kind of code, or
            // none, are passed over.
            const int pinType = simPinType(it.key());
            if (pinType != QOfonoSimManager::SimPin && pinType != QOfonoSimManager::SimPuk)
                continue;
            // One modem is settled at a time. Other locked SIMs get their turn when
            // handleNextSimPin() has put this one in m_handledModems.
            m_modemPath = it.key();
            m_simName = m_simInfos.value(it.key())->serviceProviderName();
            m_simPinRequired = true;
            return true;
        }
    } else {
        m_simStatus = SimUndefined;
    }
    // Without a modem there is no PIN to wait for, so an open round ends.
    if (m_modemStatus == ModemUndefined || m_modemStatus == NoModem)
        setSimPinCompleted(true);
    return true;
}

void PinAsker::simStateChanged()
{
    // The two early exits apply only when a SIM manager's signal led here. requestSimPin() and
    // handleNextSimPin() change m_requestedModemPath or m_handledModems, which simInputs() doesn't
    // contain, so their calls must be evaluated even if the inputs are equal.
    auto *simManager = qobject_cast<QOfonoSimManager *>(sender());
    if (simManager && !simManager->isValid())
        return;
    // A SIM manager also reports the older state that a late answer restores (see
    // simPropertyChanged); only a change in what this agent reads of the SIMs is one.
    if (simManager && simInputs() == m_evaluatedSimInputs)
        return;
    handleSimStateChange({m_modemPath, m_simStatus, m_simPinRequired});
}

// libqofono takes the answer to its own read of a SIM's properties whenever Qt hands it over, and Qt
// hands an answer that had already come in when libqofono made its watcher over through one more
// trip of the event queue, so a change that oFono sent after the answer can be handled before it.
// The SIM manager then falls back to the older state for good: a SIM unlocked meanwhile would count as
// locked (or a locked one as unlocked) until its next change. oFono's changes reach this slot in the
// order oFono sent them, so what it last sent about a SIM wins over its SIM manager's cache.
void PinAsker::simPropertyChanged(const QDBusMessage &message)
{
    const QString path = message.path();
    const QList<QVariant> arguments = message.arguments();
    // The object path of the message is the modem path. Modems without a SIM manager are left out,
    // as isSimPresent() and simPinType() could not serve them.
    QOfonoSimManager *simManager = m_simManagers.value(path);
    if (!simManager || arguments.size() < 2)
        return;
    const QString name = arguments.at(0).toString();
    const QVariant value = arguments.at(1).value<QDBusVariant>().variant();
    if (name == PresentProperty) {
        // A card that comes or goes brings its own PIN state, which a read or a change will tell.
        m_signalledSims[path].remove(PinRequiredProperty);
        m_signalledSims[path].insert(PresentProperty, value.toBool());
    } else if (name == PinRequiredProperty) {
        m_signalledSims[path].insert(PinRequiredProperty, QOfonoSimManager::pinTypeFromString(value.toString()));
    } else {
        return;
    }
    // The value is stored even while the SIM manager is not valid yet; the evaluation then waits
    // for its validChanged signal.
    if (simManager->isValid() && simInputs() != m_evaluatedSimInputs)
        handleSimStateChange({m_modemPath, m_simStatus, m_simPinRequired});
}

// Four entries for each modem: path, validity, presence and PIN type, so two modems give eight.
// Comparing two such lists shows whether a signal brought anything new.
QVariantList PinAsker::simInputs() const
{
    QVariantList inputs;
    for (auto it = m_simManagers.cbegin(); it != m_simManagers.cend(); ++it)
        inputs << it.key() << it.value()->isValid() << isSimPresent(it.key()) << simPinType(it.key());
    return inputs;
}

// The caller has to build the earlier state before the call, because updateSimState() overwrites
// the members it is compared with.
void PinAsker::handleSimStateChange(const SimState &before)
{
    // Stored before the evaluation, so a repeated signal with the same values is dropped even if
    // the evaluation came to no result.
    m_evaluatedSimInputs = simInputs();
    if (!updateSimState())
        return;
    if (m_modemPath != before.modemPath)
        emit modemPathChanged();
    if (m_simStatus != before.simStatus)
        emit simStatusChanged();
    if (m_simPinRequired != before.simPinRequired)
        emit simPinRequiredChanged();
    if (!m_simPinRequired) {
        setSimPinCompleted(true);
        return;
    }
    // Asks when a PIN becomes necessary, but also when the need merely moves on: with A skipped
    // and B locked too, m_simPinRequired stays true and only the modem path differs.
    if (!before.simPinRequired || m_modemPath != before.modemPath || m_newModemEnabled)
        requestSimPinInput();
}

void PinAsker::requestSimPinInput()
{
    // A request that is held back here is not queued. It depends on a later call, such as the one
    // in setEnabled().
    if (!m_enabled || m_simStatus != SimReady || !m_simPinRequired || m_windowVisible)
        return;
    m_newModemEnabled = false;
    setSimPinCompleted(false);
    emit showSimPinInput();
}

void PinAsker::setSimPinCompleted(bool completed)
{
    if (completed == m_simPinCompleted)
        return;
    // The requested modem and the handled ones belong to a single round; left in place, they would
    // restrict the next one.
    if (completed) {
        m_requestedModemPath.clear();
        m_handledModems.clear();
    }
    m_simPinCompleted = completed;
    emit simPinCompletedChanged();
}

void PinAsker::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
    // A PIN that became necessary while the agent was disabled is asked for now.
    requestSimPinInput();
}

// Limits a round to one modem at a caller's request. The call has no effect while another round is
// open, a window is showing or the managers aren't ready.
void PinAsker::requestSimPin(const QString &modemPath, const QDBusContext *call)
{
    if (!isPrivileged(call))
        return;
    if (!m_modemManager->ready() || !m_ofonoManager->available() || m_windowVisible || !m_simPinCompleted)
        return;
    m_requestedModemPath = modemPath;
    simStateChanged();
    // handleSimStateChange() asks only after a change, so a SIM that was already known to be
    // locked needs this call.
    requestSimPinInput();
}

// Marks the current modem as dealt with and looks for the next; true means another SIM needs its
// PIN. With A and B locked, the first call moves on to B and returns true, and the second finds
// none, which closes the round and empties the list. A round for one requested modem has no next.
bool PinAsker::handleNextSimPin()
{
    if (!m_requestedModemPath.isEmpty())
        return false;
    m_handledModems.append(m_modemPath);
    simStateChanged();
    return m_simPinRequired;
}

bool PinAsker::skipSimPin()
{
    // Emitted first, because handleNextSimPin() may move m_modemPath on to another modem. The
    // result is true when no further SIM is waiting.
    emit requestCanceled(m_modemPath);
    return !handleNextSimPin();
}

void PinAsker::subscriberIdentityChanged(const QString &imsi)
{
    auto *simManager = qobject_cast<QOfonoSimManager *>(sender());
    if (imsi.isEmpty() || !simManager)
        return;
    // The modem path is appended to the key, so each modem keeps its own entry: a path "/ril_0"
    // gives a key that ends in "/ril_0". An empty identity has returned above and leaves the
    // stored one in place.
    MGConfItem(LastSubscriberIdentitiesKey + simManager->modemPath()).set(imsi);
}

void PinAsker::simPresenceChanged(int, bool present)
{
    if (!m_modemManager->valid())
        return;
    if (!present && m_rebootWarningOnSimRemove)
        showWindow(true);
    else if (present && m_rebootOnSimInsert)
        showWindow(false);
}

void PinAsker::showWindow(bool removed)
{
    // No window is requested during a PIN round, so the two don't compete for the user.
    if (!m_enabled || !m_simPinCompleted)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(DialogService, DialogPath, DialogService, QStringLiteral("showWindow"));
    call << removed;
    // The call doesn't block, so m_windowVisible changes only when the answer arrives. The watcher
    // is a child of this object and can't outlive it.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<bool> reply = *finished;
        if (reply.isError())
            dialogError();
        else
            dialogSuccess(reply.value());
    });
}

void PinAsker::subscribeToDone(bool subscribe)
{
    // Only the dialog service's own "done" counts: any other client of the session bus could send
    // one, and a restart must not be theirs to ask for.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (subscribe)
        session.connect(DialogService, DialogPath, DialogService, QStringLiteral("done"), this, SLOT(dialogDone(bool)));
    else
        session.disconnect(DialogService, DialogPath, DialogService, QStringLiteral("done"), this,
                           SLOT(dialogDone(bool)));
}

void PinAsker::dialogSuccess(bool success)
{
    // An answer of false means that no window came up, so there is no "done" to wait for.
    m_windowVisible = success;
    if (success)
        subscribeToDone(true);
    else
        qWarning("Can't show the PinAsker dialog.");
}

void PinAsker::dialogError()
{
    qWarning("Can't show the PinAsker dialog (service error).");
    m_windowVisible = false;
}

void PinAsker::dialogDone(bool restarting)
{
    // The subscription serves one window; dialogSuccess() makes a new one for the next.
    subscribeToDone(false);
    if (!restarting) {
        requestSimPinInput();
        return;
    }
    // The dialog just reports the choice; the reboot itself is requested from DSME on the system
    // bus.
    const QDBusMessage reboot = QDBusMessage::createMethodCall(DsmeService, DsmeRequestPath, DsmeRequestInterface,
                                                               QStringLiteral("req_reboot"));
    QDBusConnection::systemBus().call(reboot);
}
