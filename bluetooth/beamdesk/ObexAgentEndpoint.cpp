/*
 * Takes the push agent's D-Bus calls and passes them to the manager that a scene sets. Every
 * exported slot first asks managerForCaller() and drops the call when that gives null. Publishing
 * has two steps, the object and then the service name; m_registered is set once both have
 * succeeded, so the destructor withdraws only what was really published.
 */
#include "ObexAgentEndpoint.h"
#include "BusCaller.h"
#include "ObexTransferManager.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QVariant>
#include <QtDebug>
#include <QtQml>

ObexAgentEndpoint::ObexAgentEndpoint(QObject *parent)
    : QObject(parent)
    , m_agent(QLatin1String(ObexTransferManager::AgentService))
{
}

ObexAgentEndpoint::~ObexAgentEndpoint()
{
    if (m_registered) {
        // The name goes first, so that nobody can find the service by name while its object is
        // already gone.
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QLatin1String(ServiceName));
        bus.unregisterObject(QLatin1String(ObjectPath));
    }
}

void ObexAgentEndpoint::setManager(ObexTransferManager *manager)
{
    if (m_manager == manager)
        return;
    // Held in a QPointer: when the manager is deleted this turns null, and later calls are dropped
    // instead of reaching a dead object.
    m_manager = manager;
    emit managerChanged();
}

bool ObexAgentEndpoint::registerOnBus()
{
    if (m_registered)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object comes before the name, so that it can already answer when the name appears on the
    // bus. ExportScriptableSlots keeps everything but the Q_SCRIPTABLE slots off the bus.
    if (!bus.registerObject(QLatin1String(ObjectPath), this, QDBusConnection::ExportScriptableSlots)) {
        qWarning() << "ObexAgentEndpoint: cannot register object" << ObjectPath << bus.lastError().message();
        return false;
    }
    if (!bus.registerService(QLatin1String(ServiceName))) {
        qWarning() << "ObexAgentEndpoint: cannot register D-Bus service" << ServiceName << bus.lastError().message();
        // Undone so that a failed attempt leaves nothing behind and registerOnBus() can be called
        // again.
        bus.unregisterObject(QLatin1String(ObjectPath));
        return false;
    }
    m_registered = true;
    emit registeredChanged();
    return true;
}

ObexTransferManager *ObexAgentEndpoint::managerForCaller()
{
    // calledFromDBus() must be asked first: message() is valid only while a D-Bus call is being
    // handled.
    if (calledFromDBus() && !m_agent.ownedBySenderOf(message())) {
        refuseCaller(message(), QStringLiteral("Only the OBEX push agent may announce transfers"));
        return nullptr;
    }
    return m_manager;
}

void ObexAgentEndpoint::authorizePush(const QString &transferPath, const QString &sessionPath, const QString &fileName,
                                      const QString &fileType, int fileSize, bool autoAccept)
{
    if (ObexTransferManager *manager = managerForCaller())
        manager->newTransferRequest(transferPath, sessionPath, fileName, fileType, fileSize, autoAccept);
}

void ObexAgentEndpoint::transferProgressChanged(const QString &transferPath, qulonglong transferred)
{
    // The manager takes a QVariant here and reads the count back with toULongLong().
    if (ObexTransferManager *manager = managerForCaller())
        manager->transferProgressChanged(transferPath, QVariant::fromValue(transferred));
}

void ObexAgentEndpoint::transferStatusChanged(const QString &transferPath, int status)
{
    if (ObexTransferManager *manager = managerForCaller())
        manager->transferStatusChanged(transferPath, status);
}

void ObexAgentEndpoint::pendingTransferCanceled(const QString &transferPath)
{
    if (ObexTransferManager *manager = managerForCaller())
        manager->pendingTransferCanceled(transferPath);
}

void registerObexTransferTypes()
{
    // Has to run before a scene that imports this module is loaded.
    const char *uri = "ru.talvoros.btpairer";
    qmlRegisterType<ObexTransferManager>(uri, 1, 0, "ObexTransferManager");
    qmlRegisterType<ObexAgentEndpoint>(uri, 1, 0, "ObexAgentEndpoint");
}
