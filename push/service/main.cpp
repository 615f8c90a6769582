#include "service/Application.h"
#include "service/PushDBusAdaptor.h"
#include "service/Service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QSqlDatabase>

namespace {

Q_LOGGING_CATEGORY(lcDBus, "push.dbus")

bool registerDBusService(Service *service)
{
    qCDebug(lcDBus) << "Establishing DBus service";
    new PushDBusAdaptor(service);
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCWarning(lcDBus) << "System bus is not connected:" << bus.lastError().message();
        return false;
    }
    if (!bus.registerObject(QStringLiteral("/ru/zylnet/PushwellDaemon"), service, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcDBus) << "Could not register push notifications service object";
        return false;
    }
    if (!bus.registerService(QStringLiteral("ru.zylnet.PushwellDaemon"))) {
        qCWarning(lcDBus) << "Service name is already in use";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("pushwell-daemon"));
    QCoreApplication::setApplicationName(QStringLiteral("pushwell-daemon"));
    Talvor::PushNotifications::registerPushTypes();

    auto database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    database.setDatabaseName(QStringLiteral("/var/lib/pushwell-daemon/applications.db"));
    Application::initializeStorage();

    auto *service = new Service(&application);
    if (!registerDBusService(service) || !service->start())
        return -1;
    return QCoreApplication::exec();
}
