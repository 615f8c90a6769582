/*
 * Exports an agent object on the system bus and announces it to the Bluetooth daemon. A service
 * watcher and a check at start both lead to bluezRegistered(), which sends the registration.
 * Incoming calls reach the adaptor, which passes Dial to the agent; the agent checks the sender
 * and emits dialNumber().
 */
#include "VoicecallAgent.h"

#include <QDBusAbstractAdaptor>
#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDebug>

namespace {

const QString Bluez = QStringLiteral("org.bluez");

} // namespace

/// The daemon's "org.bluez.VoiceCall" at "/".
class VoiceCallInterface : public QDBusAbstractInterface {
    Q_OBJECT
public:
    explicit VoiceCallInterface(QObject *parent)
        : QDBusAbstractInterface(Bluez, QStringLiteral("/"), "org.bluez.VoiceCall", QDBusConnection::systemBus(),
                                 parent)
    {
    }

    QDBusPendingCall RegisterAgent(const QDBusObjectPath &agent)
    {
        return asyncCall(QStringLiteral("RegisterAgent"), QVariant::fromValue(agent));
    }
    QDBusPendingCall UnregisterAgent(const QDBusObjectPath &agent)
    {
        return asyncCall(QStringLiteral("UnregisterAgent"), QVariant::fromValue(agent));
    }
};

/// "org.bluez.VoiceCallAgent" on the agent's object; "Release" is answered and does nothing. QtDBus
/// gives the call's context to the agent, which checks the caller.
class VoicecallAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.VoiceCallAgent")

public:
    explicit VoicecallAdaptor(VoicecallAgent *agent)
        : QDBusAbstractAdaptor(agent)
        , m_agent(agent)
    {
    }

public slots:
    void Dial(const QString &number) { m_agent->Dial(number); }
    void Release() {}

private:
    VoicecallAgent *m_agent;
};

VoicecallAgent::VoicecallAgent(QObject *parent)
    : QObject(parent)
{
    // The adaptor belongs to the agent as its child. With ExportAdaptors the bus sees the
    // adaptor's Dial and Release, not the agent's own signals and slots.
    new VoicecallAdaptor(this);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(QLatin1String(ObjectPath), this, QDBusConnection::ExportAdaptors)) {
        qWarning() << "Can't register /com/vinta/Voicecall object for the D-Bus service.";
        // Without the exported object the daemon would have nothing to call, so neither the
        // watcher nor the registration is set up.
        return;
    }
    // The watcher is connected before the check below, so a daemon that starts between the two
    // steps is still noticed.
    auto *watcher = new QDBusServiceWatcher(Bluez, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &VoicecallAgent::bluezRegistered);
    if (bus.interface()->isServiceRegistered(Bluez))
        bluezRegistered();
    else
        qDebug() << "VoiceCall service is not registered";
}

VoicecallAgent::~VoicecallAgent()
{
    QDBusConnection::systemBus().unregisterObject(QLatin1String(ObjectPath));
}

void VoicecallAgent::Dial(const QString &number)
{
    // Anyone on the system bus could otherwise have the home screen place calls.
    if (calledFromDBus()) {
        const QString owner = connection().interface()->serviceOwner(Bluez).value();
        // Both sides are unique connection names such as ":1.42", not "org.bluez". With no daemon
        // running the owner is empty and the call is refused.
        if (owner.isEmpty() || message().service() != owner) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the Bluetooth daemon may dial"));
            return;
        }
    }
    qDebug() << "Voicecall agent dialing";
    emit dialNumber(number);
}

void VoicecallAgent::bluezRegistered()
{
    // A restarted daemon no longer knows the agent, so each appearance gets a new proxy and a new
    // registration. On the first run the pointer is null and the deletion does nothing.
    delete m_voiceCall;
    m_voiceCall = new VoiceCallInterface(this);
    const QDBusPendingCall pending = m_voiceCall->RegisterAgent(QDBusObjectPath(ObjectPath));
    if (pending.isFinished() && pending.isError())
        qWarning() << "VoiceCallAgent: cannot register VOICECALL AGENT at path" << ObjectPath;
    else
        qDebug() << "Registered VoiceCallAgent" << ObjectPath;
}

#include "VoicecallAgent.moc"
