/*
 * Places a call over ofono along two independent chains that makeCall() starts: one acquires the
 * audio resources, the other finds a modem, brings it online and checks the number. Both lead to
 * dialIfReady(), which dials once m_ofonoStatus is OfonoReady and m_resourceStatus is
 * ResourcesGranted, whichever comes last. The call ends through endCall(), shutDown() or the
 * CallRemoved signal, and each of these switches the emergency route off and releases the
 * resources. calling() is derived from the ofono status and decides whether a new call may start
 * and whether there is one to end.
 */
#include "CallPrivate.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDebug>

namespace Talvor {
namespace {

const QString Ofono = QStringLiteral("org.ofono");
const QString VoiceCallManagerInterface = QStringLiteral("org.ofono.VoiceCallManager");
const QString ModemInterface = QStringLiteral("org.ofono.Modem");
const QString RouteManagerService = QStringLiteral("org.tuvomobile.Route.Manager");
const QString RouteManagerPath = QStringLiteral("/org/tuvomobile/Route/Manager");
const QString EmergencyCallFeature = QStringLiteral("emergencycall");
const QString SpeakerFeature = QStringLiteral("speaker");

} // namespace

CallPrivate::CallPrivate(Call *owner)
    : m_owner(owner)
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

// Defaulted here because the header only forward-declares QDBusInterface, and unique_ptr needs the
// complete type to delete it. It does not hang up: that takes shutDown(), called while the owner
// can still emit signals.
CallPrivate::~CallPrivate() = default;

// hangUp() and releaseResources() still use the proxies and the resource set, so the resets come
// last. With no call up but resources granted, as after a set-up that failed following the grant,
// the second branch gives them back.
void CallPrivate::shutDown()
{
    if (calling()) {
        hangUp();
        releaseResources();
    } else if (m_resourceStatus == ResourcesGranted) {
        dropResources();
    }
    m_voiceCallManager.reset();
    m_routeManager.reset();
    m_resourceSet.reset();
}

void CallPrivate::setStatus(Call::Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit m_owner->statusChanged();
}

void CallPrivate::setOfonoStatus(OfonoStatus status)
{
    if (status == m_ofonoStatus)
        return;
    m_ofonoStatus = status;
    emit ofonoStatusChnaged();
}

void CallPrivate::setResourceStatus(ResourceStatus status)
{
    if (status == m_resourceStatus)
        return;
    m_resourceStatus = status;
    emit resourceStatusChanged();
}

void CallPrivate::setSpeakerEnabled(bool enabled)
{
    if (enabled == m_speakerEnabled)
        return;
    m_speakerEnabled = enabled;
    emit m_owner->speakerEnabledChanged();
}

// The ofono status moves first, so a statusChanged() handler already finds calling() false and a
// new makeCall() is not turned away.
void CallPrivate::fail(OfonoStatus ofonoStatus)
{
    setOfonoStatus(ofonoStatus);
    setStatus(Call::Error);
}

// OfonoReady counts too: the number is accepted but the resources may still be pending, and
// endCall() has to be able to stop the call there.
bool CallPrivate::calling() const
{
    return m_ofonoStatus == OfonoInitializing || m_ofonoStatus == OfonoReady || m_ofonoStatus == OfonoCalling;
}

void CallPrivate::makeCall(const QString &phoneNumber)
{
    m_number = phoneNumber;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCritical() << "System bus connect failed!";
        setStatus(Call::Error);
        return;
    }
    if (calling()) {
        qWarning() << "Already calling";
        return;
    }
    prepareResources();
    if (!m_routeManager) {
        m_routeManager =
            std::make_unique<QDBusInterface>(RouteManagerService, RouteManagerPath, RouteManagerService, bus);
        bus.connect(RouteManagerService, RouteManagerPath, RouteManagerService, QStringLiteral("AudioRouteChanged"),
                    this, SLOT(ohmRouteChanged(QString, uint)));
    }
    startOfono();
}

// Sets OfonoInitializing first because the number check moves only that state on to OfonoReady.
// The modem lookup blocks until answered, so a failure in it has already set Call::Error when
// makeCall() returns.
void CallPrivate::startOfono()
{
    setOfonoStatus(OfonoInitializing);
    setStatus(Call::Initializing);
    // A proxy left from an earlier call already carries the modem path, so the lookup and the
    // CallRemoved connection are not repeated.
    if (m_voiceCallManager) {
        setupModem();
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface modemManager(Ofono, QStringLiteral("/"), QStringLiteral("org.tuvomobile.ofono.ModemManager"), bus);
    if (!modemManager.isValid()) {
        qCritical() << "Could not get modem manager interface";
        fail();
        return;
    }
    const QDBusReply<QList<QDBusObjectPath>> modems = modemManager.call(QStringLiteral("GetAvailableModems"));
    if (!modems.isValid()) {
        qCritical().noquote() << QStringLiteral("Could not read available modems: %1: %2")
                                     .arg(modems.error().name(), modems.error().message());
        // Nothing would move the call on from here: it failed as any other set-up step that fails.
        fail();
        return;
    }
    setupVoiceCallManager(modems.value());
}

// Takes the first modem and ignores the rest: given /modem0 and /modem1, calls go to /modem0 until
// shutDown() drops the proxy.
void CallPrivate::setupVoiceCallManager(const QList<QDBusObjectPath> &modems)
{
    if (modems.isEmpty()) {
        qCritical() << "Could not fetch modem object path. Can not call!";
        fail();
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString path = modems.first().path();
    m_voiceCallManager = std::make_unique<QDBusInterface>(Ofono, path, VoiceCallManagerInterface, bus);
    if (!m_voiceCallManager->isValid()) {
        qCritical() << "Cant create VoiceCallManager QDBusInterface. Can not call!";
        // An invalid proxy must not stay behind, or startOfono() would take its shortcut on the
        // next call and skip the modem lookup.
        m_voiceCallManager.reset();
        fail();
        return;
    }
    bus.connect(Ofono, path, VoiceCallManagerInterface, QStringLiteral("CallRemoved"), this,
                SLOT(onCallRemoved(QDBusObjectPath)));
    setupModem();
}

void CallPrivate::setupModem()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString path = m_voiceCallManager->path();
    m_modem = std::make_unique<QDBusInterface>(Ofono, path, ModemInterface, bus);
    if (!m_modem->isValid()) {
        qCritical().noquote() << QStringLiteral("Cant connet to Ofono Modem Interface in %1").arg(path);
        m_modem.reset();
        fail();
        return;
    }
    // Connected once per call set-up, as before every call the modem proxy is made anew.
    bus.disconnect(Ofono, path, ModemInterface, QStringLiteral("PropertyChanged"), this,
                   SLOT(ofonoModemPropertyChanged(QString, QDBusVariant)));
    // Without this signal the call can still go out, as the numbers are read below in any case;
    // only later changes of Online would go unnoticed. Hence a warning and no fail().
    if (!bus.connect(Ofono, path, ModemInterface, QStringLiteral("PropertyChanged"), this,
                     SLOT(ofonoModemPropertyChanged(QString, QDBusVariant))))
        qWarning().noquote() << QStringLiteral("Cant connect ot PropertyChanged signal on %1").arg(ModemInterface);
    // SetProperty takes a variant as its second argument, so the bool is wrapped in QDBusVariant;
    // a bare true would go out as a plain boolean and not match the signature.
    const QDBusMessage online =
        m_modem->call(QStringLiteral("SetProperty"), QStringLiteral("Online"), QVariant::fromValue(QDBusVariant(true)));
    if (online.type() == QDBusMessage::ErrorMessage) {
        qCritical().noquote() << QStringLiteral("Cant set Online mode for modem %1: %2: %3")
                                     .arg(path, online.errorName(), online.errorMessage());
        fail();
        return;
    }
    readEmergencyNumbers();
}

// Asks without blocking; the answer arrives in ofonoVoiceCallCheckEmergencyNumber(). If the
// message cannot even be sent, the number goes unchecked and the state moves on here, since no
// reply would do it.
void CallPrivate::readEmergencyNumbers()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        Ofono, m_voiceCallManager->path(), VoiceCallManagerInterface, QStringLiteral("GetProperties"));
    if (QDBusConnection::systemBus().callWithCallback(call, this,
                                                      SLOT(ofonoVoiceCallCheckEmergencyNumber(QVariantMap))))
        return;
    qWarning() << "Could not read emergency numbers. Not checking the number.";
    if (m_ofonoStatus == OfonoInitializing) {
        setOfonoStatus(OfonoReady);
        dialIfReady();
    }
}

// Lets the number through if it stands in the modem's list exactly as given: with 112 and 911
// listed, 911 passes and 9110 ends in InvalidNumber. A missing or empty list lets any number pass,
// and an empty number skips the check because dialIfReady() puts 112 in its place.
void CallPrivate::ofonoVoiceCallCheckEmergencyNumber(const QVariantMap &properties)
{
    if (!m_number.isEmpty()) {
        const auto entry = properties.constFind(QStringLiteral("EmergencyNumbers"));
        const QStringList numbers = entry == properties.cend() ? QStringList() : entry->toStringList();
        if (entry == properties.cend()) {
            qCritical() << "List of emergency numbers was not found! Not checking the number.";
        } else if (numbers.isEmpty()) {
            qCritical() << "Could not read variant! Not checking the number.";
        } else if (!numbers.contains(m_number)) {
            // OfonoIdle keeps a later resource grant from dialling the refused number, since
            // dialIfReady() acts only on OfonoReady.
            setOfonoStatus(OfonoIdle);
            setStatus(Call::InvalidNumber);
            emit m_owner->wrongEmergencyNumber();
            return;
        }
    }
    // The check can run more than once for a call, after set-up and whenever Online turns true.
    // Only the first pass finds OfonoInitializing, so Dial goes out once.
    if (m_ofonoStatus == OfonoInitializing) {
        setOfonoStatus(OfonoReady);
        dialIfReady();
    }
}

void CallPrivate::ofonoModemPropertyChanged(const QString &name, const QDBusVariant &value)
{
    if (name != QLatin1String("Online"))
        return;
    if (value.variant().toBool()) {
        readEmergencyNumbers();
        return;
    }
    qWarning() << "Modem was offline";
    fail();
}

// Called after the number check and again after the grant, it dials on the call that finds both
// done. If the check finishes while the state is ResourcesRequested it only warns, and
// onResourcesGranted() comes back here.
void CallPrivate::dialIfReady()
{
    if (m_ofonoStatus != OfonoReady)
        return;
    switch (m_resourceStatus) {
    case ResourcesPrepared:
    case ResourcesRequested:
        qWarning() << "Resources should be acquired first.";
        return;
    case ResourcesFailed:
        return;
    case NoResources:
    case ResourcesReleased:
    case ResourcesLost:
        qCritical() << "Resources should have been acquired by now!";
        return;
    case ResourcesGranted:
        break;
    }
    // This blocks until the route manager answers, so the emergency route is requested ahead of
    // Dial; onDialFinished() takes it back if dialling fails.
    enableEmergencyCallMode();
    // Leaving OfonoReady keeps a second grant from dialling again, and tells hangUp() that ofono
    // has to be asked to end the call.
    setOfonoStatus(OfonoCalling);
    const QString number = m_number.isEmpty() ? QStringLiteral("112") : m_number;
    if (!m_voiceCallManager || !m_voiceCallManager->isValid()) {
        qCritical() << "Trying call without VoiceCallManager";
        setStatus(Call::Error);
        return;
    }
    auto *watcher =
        new QDBusPendingCallWatcher(m_voiceCallManager->asyncCall(QStringLiteral("Dial"), number, QString()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &CallPrivate::onDialFinished);
}

void CallPrivate::onDialFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        qCritical().noquote()
            << QStringLiteral("Error while dialing: %1: %2").arg(reply.error().name(), reply.error().message());
        disableEmergencyCallMode();
        fail();
        return;
    }
    // onCallRemoved() compares against this path to tell this call from others on the modem.
    m_callPath = reply.value().path();
    setStatus(Call::Calling);
}

// Handles a call that ended without hangUp(). CallRemoved also arrives for other calls, hence the
// path test; after hangUp() the path is empty and calling() is false, so the signal for a local
// hang-up is ignored.
void CallPrivate::onCallRemoved(const QDBusObjectPath &call)
{
    if (!calling() || call.path() != m_callPath)
        return;
    qWarning() << "The other end ended the call or there was an error";
    releaseResources();
    m_callPath.clear();
    disableEmergencyCallMode();
    setOfonoStatus(OfonoIdle);
    setStatus(Call::Ended);
}

void CallPrivate::endCall()
{
    if (!calling())
        return;
    hangUp();
    releaseResources();
}

// Before Dial went out there is nothing for ofono to end, so the states are simply reset.
// Otherwise HangupAll ends the calls of the modem, and an error reply leaves Call::Error instead
// of Ended.
void CallPrivate::hangUp()
{
    disableEmergencyCallMode();
    if (m_ofonoStatus != OfonoCalling) {
        setStatus(Call::Ended);
        setOfonoStatus(OfonoIdle);
        return;
    }
    const QDBusMessage reply = m_voiceCallManager->call(QStringLiteral("HangupAll"));
    m_callPath.clear();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCritical().noquote()
            << QStringLiteral("While ending call: %1: %2").arg(reply.errorName(), reply.errorMessage());
        fail();
        return;
    }
    setOfonoStatus(OfonoIdle);
    setStatus(Call::Ended);
}

void CallPrivate::prepareResources()
{
    if (m_resourceSet) {
        acquireResources();
        return;
    }
    m_resourceSet = std::make_unique<ResourcePolicy::ResourceSet>(QStringLiteral("call"), m_owner, true, true);
    setupResourceSet();
}

void CallPrivate::setupResourceSet()
{
    if (m_resourceSet->resource(ResourcePolicy::AudioPlaybackType) &&
        m_resourceSet->resource(ResourcePolicy::AudioRecorderType))
        return;
    m_resourceSet->setAlwaysReply();
    setResourceStatus(ResourcesPrepared);
    // Connected ahead of acquire(), so its answer cannot be missed.
    connect(m_resourceSet.get(), &ResourcePolicy::ResourceSet::resourcesGranted, this,
            &CallPrivate::onResourcesGranted);
    connect(m_resourceSet.get(), &ResourcePolicy::ResourceSet::resourcesDenied, this, &CallPrivate::onResourcesDenied);
    connect(m_resourceSet.get(), &ResourcePolicy::ResourceSet::errorCallback, this, &CallPrivate::onResourceError);
    // A failed add only warns here; the missing type is noticed in onResourcesGranted(), which
    // wants both.
    if (!m_resourceSet->addResource(ResourcePolicy::AudioPlaybackType))
        qWarning() << "Cant add resource ResourcePolicy::AudioPlaybackType";
    if (!m_resourceSet->addResource(ResourcePolicy::AudioRecorderType))
        qWarning() << "Cant add resource ResourcePolicy::AudioRecorderType";
    acquireResources();
}

void CallPrivate::acquireResources()
{
    if (!m_resourceSet->acquire()) {
        qCritical() << "Could not acquire resources";
        setResourceStatus(ResourcesFailed);
        setStatus(Call::Error);
        return;
    }
    setResourceStatus(ResourcesRequested);
    dialIfReady();
}

// Counts the playback and recorder entries of the set. A set with only playback gives 1 and fails,
// since a call needs sound in both directions.
void CallPrivate::onResourcesGranted()
{
    int audio = 0;
    for (const ResourcePolicy::Resource *resource : m_resourceSet->resources()) {
        if (resource->type() == ResourcePolicy::AudioPlaybackType ||
            resource->type() == ResourcePolicy::AudioRecorderType)
            ++audio;
    }
    if (audio != 2) {
        qCritical() << "Cant acquire audio resources";
        setResourceStatus(ResourcesFailed);
        return;
    }
    setResourceStatus(ResourcesGranted);
    dialIfReady();
}

// ResourcesFailed keeps a number check that finishes later from dialling.
void CallPrivate::onResourcesDenied()
{
    qCritical() << "Previously requested resource denied";
    setStatus(Call::Error);
    setResourceStatus(ResourcesFailed);
}

void CallPrivate::onResourceError(quint32 code, const QString &text)
{
    qCritical().noquote() << QStringLiteral("ResourceError[%1] %2").arg(code).arg(text);
    setStatus(Call::Error);
    setResourceStatus(ResourcesFailed);
}

void CallPrivate::releaseResources()
{
    if (m_resourceStatus == ResourcesReleased)
        return;
    setResourceStatus(ResourcesReleased);
    m_resourceSet->release();
}

void CallPrivate::dropResources()
{
    setResourceStatus(ResourcesLost);
    if (m_resourceStatus == ResourcesReleased)
        return;
    setResourceStatus(ResourcesReleased);
    m_resourceSet->release();
}

void CallPrivate::enableEmergencyCallMode()
{
    switchRoute("Enable", EmergencyCallFeature, "Error while enabling emergency call mode: %1: %2");
}

void CallPrivate::disableEmergencyCallMode()
{
    switchRoute("Disable", EmergencyCallFeature, "Error while disabling emergency call mode: %1: %2");
}

// Returns nothing, so dialling or hanging up goes on whatever the outcome. A missing or invalid
// proxy sets Call::Error, while an error reply is only logged. The failure text needs %1 for the
// error name and %2 for the message.
void CallPrivate::switchRoute(const char *method, const QString &feature, const char *failure)
{
    if (!m_routeManager || !m_routeManager->isValid()) {
        qCritical() << "Route manager not valid!";
        setStatus(Call::Error);
        return;
    }
    const QDBusMessage reply = m_routeManager->call(QString::fromLatin1(method), feature);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCritical().noquote() << QString::fromLatin1(failure).arg(reply.errorName(), reply.errorMessage());
}

void CallPrivate::enableSpeaker()
{
    switchSpeaker("Enable", "Failed enable speaker: %1 : %2");
}

void CallPrivate::disableSpeaker()
{
    switchSpeaker("Disable", "Failed disable speaker: %1 : %2");
}

void CallPrivate::switchSpeaker(const char *method, const char *failure)
{
    if (!m_routeManager)
        return;
    const QDBusMessage reply = m_routeManager->call(QString::fromLatin1(method), SpeakerFeature);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCritical().noquote() << QString::fromLatin1(failure).arg(reply.errorName(), reply.errorMessage());
}

// Only sends a request; m_speakerEnabled changes when AudioRouteChanged comes back through
// ohmRouteChanged().
void CallPrivate::toggleSpeaker()
{
    if (!m_routeManager || !m_routeManager->isValid())
        return;
    if (m_speakerEnabled)
        disableSpeaker();
    else
        enableSpeaker();
}

// Routes other than these two leave the flag as it was.
void CallPrivate::ohmRouteChanged(const QString &route, uint)
{
    if (route == QLatin1String("earpiece"))
        setSpeakerEnabled(false);
    else if (route == QLatin1String("speaker"))
        setSpeakerEnabled(true);
}

} // namespace Talvor
