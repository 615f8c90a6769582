/*
 * Takes the compositor's bus name, follows DSME and name ownership on the system bus, and keeps
 * the translations and the last login uid for Compositor. takeOver() starts it in a fixed order:
 * claim the name, connect the signals, then export the service and let others replace it. From
 * then on bus signals drive it: state changes reach m_owner, and losing the name ends the program
 * through quit(). Visibility requests from the bus go through a queue and are answered from the
 * event loop.
 */
#include "CompositorPrivate.h"

#include "Compositor.h"
#include "CompositorService.h"
#include "LastLoginRecord.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDebug>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QScreen>
#include <QStringList>
#include <QTranslator>
#include <QWindow>
#include <cstdlib>
#include <dsme/dsme_dbus_if.h>
#include <talvorapp/MceHandler.h>

namespace Talvor {
namespace {

const QString BusDaemonService = QStringLiteral("org.freedesktop.DBus");
const QString BusDaemonPath = QStringLiteral("/org/freedesktop/DBus");
const QString UserManagerService = QStringLiteral("org.kestraneos.usermanager");
const QString TranslationsDirectory = QStringLiteral("/usr/share/translations");

/// One bus signal that the compositor follows, and how a failure to follow it is reported.
struct SignalConnection {
    QString service;
    QString path;
    QString interface;
    QString name;
    QObject *receiver;
    const char *slot;
    bool critical;
    // Critical rows keep %0 to %3 for connectSignals() to fill with service, path, interface and
    // name; the others are already filled in.
    QString errorText;
};

// -1 stands for no known state and is also what dsmeStateValue() gives for a name that is not
// listed here.
const QHash<QString, int> &dsmeStates()
{
    static const QHash<QString, int> states{
        {QStringLiteral("NOT_SET"), -1}, {QStringLiteral("SHUTDOWN"), 0}, {QStringLiteral("USER"), 2},
        {QStringLiteral("ACTDEAD"), 5},  {QStringLiteral("REBOOT"), 6},   {QStringLiteral("TEST"), 7},
        {QStringLiteral("MALF"), 8},     {QStringLiteral("BOOT"), 9},     {QStringLiteral("LOCAL"), 10}};
    return states;
}

// Each name is the start of a file name in TranslationsDirectory. Qt searches the translator
// installed last first, so for a text found in several catalogues the later entry wins.
const QStringList &catalogues()
{
    static const QStringList names{QStringLiteral("settings-system"), QStringLiteral("latchscreen"),
                                   QStringLiteral("wicketclient")};
    return names;
}

QDBusMessage dsmeRequest(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(dsme_service), QString::fromLatin1(dsme_req_path),
                                          QString::fromLatin1(dsme_req_interface), QString::fromLatin1(method));
}

bool primaryScreenIsLandscape()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && (screen->nativeOrientation() == Qt::LandscapeOrientation ||
                      screen->nativeOrientation() == Qt::InvertedLandscapeOrientation);
}

} // namespace

// Initialisers run in the order the members are declared, so m_orientation has to be declared
// ahead of m_displayRotation, which is computed from it.
CompositorPrivate::CompositorPrivate(Compositor *owner)
    : QObject(owner)
    , m_service(new CompositorService(this))
    , m_orientation(orientationFromRotation(qgetenv("BOOT_SCREEN_ROTATION")))
    , m_displayRotation(computeDisplayRotation(m_orientation, primaryScreenIsLandscape()))
    , m_mce(std::make_unique<MceHandler>())
    , m_owner(owner)
{
    readLastLoginUID();
}

CompositorPrivate::~CompositorPrivate()
{
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
}

// Compares prefixes, so trailing characters do not matter: 180 gives 4 with or without a newline
// after it. An unset variable arrives as an empty array and gives 1, like any other text.
int CompositorPrivate::orientationFromRotation(const QByteArray &rotation)
{
    if (rotation.startsWith("90"))
        return 2;
    if (rotation.startsWith("180"))
        return 4;
    if (rotation.startsWith("270"))
        return 8;
    return 1;
}

// Turns the orientation code into degrees and takes a quarter turn off for a natively landscape
// panel. Code 4 is 180 on a portrait panel and 90 on a landscape one; code 1 is 0 or, wrapped
// round, 270.
int CompositorPrivate::computeDisplayRotation(int orientation, bool nativeLandscape)
{
    int base = 0;
    switch (orientation) {
    case 2:
        base = 90;
        break;
    case 4:
        base = 180;
        break;
    case 8:
        base = 270;
        break;
    default:
        break;
    }
    if (!nativeLandscape)
        return base;
    return base == 0 ? 270 : base - 90;
}

int CompositorPrivate::dsmeStateValue(const QString &state)
{
    return dsmeStates().value(state, -1);
}

void CompositorPrivate::takeOver()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning() << "System bus connect failed: " << bus.lastError().message();
        std::abort();
    }
    QDBusMessage request = QDBusMessage::createMethodCall(BusDaemonService, BusDaemonPath, BusDaemonService,
                                                          QStringLiteral("RequestName"));
    // Replace the current owner (2) and do not queue (4).
    request << QString::fromLatin1(ServiceName) << 6u;
    // 1 means that the name is now held. As queuing is switched off, an owner that does not allow
    // replacement gives another code at once instead of a place in the queue, and the program
    // aborts.
    const QDBusReply<uint> reply = bus.call(request);
    if (!reply.isValid() || reply.value() != 1) {
        qWarning() << "Failed to obtain dbus name: " << reply.error().message()
                   << (reply.isValid() ? reply.value() : 0u);
        std::abort();
    }
    // Comes before registerService(), which lets others take the name: from then on NameLost may
    // arrive and has to be heard.
    connectSignals();
    registerService();
    m_mce->stopPreventBlank();
}

void CompositorPrivate::connectSignals()
{
    const QString dsmeService = QString::fromLatin1(dsme_service);
    const QString dsmePath = QString::fromLatin1(dsme_sig_path);
    const QString dsmeInterface = QString::fromLatin1(dsme_sig_interface);
    const QList<SignalConnection> connections{
        {BusDaemonService, BusDaemonPath, BusDaemonService, QStringLiteral("NameOwnerChanged"), this,
         SLOT(onOwnerChanged(QString, QString, QString)), false,
         QStringLiteral("Can't connect to %0 signal NameOwnerChanged").arg(BusDaemonService)},
        {BusDaemonService, BusDaemonPath, BusDaemonService, QStringLiteral("NameLost"), this, SLOT(onNameLost(QString)),
         false, QStringLiteral("Can't connect to %0 signalNameLost").arg(BusDaemonService)},
        {dsmeService, dsmePath, dsmeInterface, QString::fromLatin1(dsme_battery_empty_ind), m_owner,
         SIGNAL(batteryEmptyShutdown()), true,
         QStringLiteral("Can't connect to DSME signal: batteryEmptyShutdown (%0, %1, %2, %3)")},
        {dsmeService, dsmePath, dsmeInterface, QString::fromLatin1(dsme_shutdown_ind), m_owner, SIGNAL(shutdown()),
         true, QStringLiteral("Can't connect to DSME: dsme_shutdown_ind (%0, %1, %2, %3)")},
        {dsmeService, dsmePath, dsmeInterface, QString::fromLatin1(dsme_thermal_shutdown_ind), m_owner,
         SIGNAL(thermalShutdown()), true,
         QStringLiteral("Can't connect to DSME: dsme_thermal_shutdown_ind (%0, %1, %2, %3)")},
        {dsmeService, dsmePath, dsmeInterface, QString::fromLatin1(dsme_state_change_ind), this,
         SLOT(updateDsmeState(QString)), true,
         QStringLiteral("Can't connect to DSME: dsme_state_change_ind (%0, %1, %2, %3)")},
    };
    QDBusConnection bus = QDBusConnection::systemBus();
    // A failed connection is logged and the remaining rows are still tried.
    for (const SignalConnection &row : connections) {
        if (bus.connect(row.service, row.path, row.interface, row.name, QString(), row.receiver, row.slot))
            continue;
        QString text = row.errorText;
        if (row.critical) {
            text = text.arg(row.service, row.path, row.interface, row.name);
            qCritical().noquote() << text;
        } else {
            qWarning().noquote() << text;
        }
    }
}

void CompositorPrivate::registerService()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.registerObject(QStringLiteral("/"), QString::fromLatin1(ServiceName), m_service,
                       QDBusConnection::ExportAllContents | QDBusConnection::ExportNonScriptableContents);
    // The name is ours already; this lets the home screen take it over when it starts.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(ServiceName), QDBusConnectionInterface::ReplaceExistingService,
        QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid()) {
        qWarning() << "Unable to register D-Bus service" << ServiceName << reply.error().message();
        std::abort();
    }
    // Asking again for a name that is already held counts as registered; the request only changes
    // the replacement flag.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        qWarning() << "Unable to register D-Bus service" << ServiceName << "Did not get primary name ownership";
        std::abort();
    }
}

// A call from inside the program acts at once. A call from the bus is queued together with its
// connection and message, since both can be had from the D-Bus context only while the call is
// being handled.
void CompositorPrivate::setUpdatesEnabled(bool enabled)
{
    if (!calledFromDBus()) {
        if (QWindow *window = QGuiApplication::focusWindow())
            window->setVisible(enabled);
        return;
    }
    // Keeps QtDBus from answering when this method returns; processQueuedSetUpdatesEnabledCalls()
    // sends the reply after its turn.
    if (message().isReplyRequired())
        setDelayedReply(true);
    m_queue.push(
        std::make_unique<QueuedSetUpdatesEnabledCall>(QueuedSetUpdatesEnabledCall{connection(), message(), enabled}));
    QMetaObject::invokeMethod(this, "processQueuedSetUpdatesEnabledCalls", Qt::QueuedConnection);
}

// Handles requests in order of arrival and answers those that want a reply, even when no window
// has the focus. One run empties the queue, so runs scheduled by further requests may find nothing
// to do.
void CompositorPrivate::processQueuedSetUpdatesEnabledCalls()
{
    while (!m_queue.empty()) {
        const std::unique_ptr<QueuedSetUpdatesEnabledCall> call = std::move(m_queue.front());
        m_queue.pop();
        if (QWindow *window = QGuiApplication::focusWindow())
            window->setVisible(call->enabled);
        if (call->message.isReplyRequired())
            call->connection.send(call->message.createReply());
    }
}

// The bus reports the loss of any name this connection held; only ServiceName matters, and it goes
// when another program such as the home screen takes it over.
void CompositorPrivate::onNameLost(const QString &name)
{
    qWarning() << "Name lost:" << name;
    if (name == QLatin1String(ServiceName))
        quit();
}

void CompositorPrivate::updateDsmeState(const QString &state)
{
    updateDsmeStateInternal(dsmeStateValue(state));
}

void CompositorPrivate::onOwnerChanged(const QString &dbusName, const QString &, const QString &curOwner)
{
    if (dbusName == QLatin1String(dsme_service))
        updateDsmeOwner(curOwner);
}

// An empty owner means DSME has left the bus. A new one is asked for its state in a blocking call;
// if that fails, the state becomes -1 as well.
void CompositorPrivate::updateDsmeOwner(const QString &owner)
{
    qDebug() << "Dsme new owner" << owner;
    if (owner.isEmpty()) {
        updateDsmeStateInternal(-1);
        return;
    }
    const QDBusReply<QString> reply = QDBusConnection::systemBus().call(dsmeRequest(dsme_get_state));
    updateDsmeStateInternal(dsmeStateValue(reply.isValid() ? reply.value() : QString()));
}

// State indications and owner changes both end here, possibly with the value already held; only a
// real change is stored and emitted.
void CompositorPrivate::updateDsmeStateInternal(int state)
{
    if (state == m_dsmeState)
        return;
    qDebug() << "updateDsmeStateInternal" << dsmeStates().key(m_dsmeState, QStringLiteral("NOT_SET")) << "->"
             << dsmeStates().key(state, QStringLiteral("NOT_SET"));
    m_dsmeState = state;
    emit m_owner->dsmeStateChanged();
}

void CompositorPrivate::sendShutdownRequest()
{
    qDebug() << "Sending shutdown request to dsme";
    QDBusConnection::systemBus().call(dsmeRequest(dsme_req_shutdown));
}

// The blocking call comes first, so the user manager has answered or failed before the event loop
// is told to stop.
void CompositorPrivate::quit()
{
    callUserManager(QStringLiteral("updateSystemLocales"));
    QCoreApplication::quit();
}

QDBusMessage CompositorPrivate::callUserManager(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(UserManagerService, QStringLiteral("/"), UserManagerService, method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call);
}

// Asks for the locale before touching anything, so a failure keeps the translations in use. Old
// translators are removed from the application before clear() frees them.
void CompositorPrivate::updateTranslator()
{
    const QDBusReply<QString> reply =
        callUserManager(QStringLiteral("getUserLocale"), {QVariant::fromValue(m_lastLoginUid)});
    if (!reply.isValid()) {
        qWarning() << "updateTranslator"
                   << "failed to get locale:" << reply.error().message();
        return;
    }
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
    m_translators.clear();
    const QLocale locale(reply.value());
    for (const QString &catalogue : catalogues()) {
        auto translator = std::make_shared<QTranslator>();
        // For the locale de_DE this tries latchscreen-de_DE.qm before latchscreen-de.qm.
        translator->load(locale, catalogue, QStringLiteral("-"), TranslationsDirectory);
        QCoreApplication::installTranslator(translator.get());
        m_translators.push_back(std::move(translator));
    }
}

// Translations are loaded at start only if the record could be read; otherwise they wait for
// setLastLoginUID().
void CompositorPrivate::readLastLoginUID()
{
    if (LastLoginRecord::read(QString::fromLatin1(LastLoginRecord::EnvironmentFile), m_lastLoginUid))
        updateTranslator();
}

void CompositorPrivate::writeLastLoginUID()
{
    LastLoginRecord::write(QString::fromLatin1(LastLoginRecord::EnvironmentFile), m_lastLoginUid);
}

} // namespace Talvor
