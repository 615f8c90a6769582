#include "service/Application.h"
#include "service/PushDBusAdaptor.h"
#include "service/Service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QtCrypto>
#include <memory>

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
    // QCA must outlive the certificate checks, which go with the service, and must end while the
    // application object still exists, or its shutdown waits for ever.
    QCA::Initializer qca;
    QCoreApplication::setOrganizationName(QStringLiteral("pushwell-daemon"));
    QCoreApplication::setApplicationName(QStringLiteral("pushwell-daemon"));
    Talvor::PushNotifications::registerPushTypes();

    auto database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    database.setDatabaseName(QStringLiteral("/var/lib/pushwell-daemon/applications.db"));
    Application::initializeStorage();

    // Owned here rather than by the application object, so that it goes before QCA does.
    const auto service = std::make_unique<Service>();
    if (!registerDBusService(service.get()) || !service->start())
        return -1;
    return QCoreApplication::exec();
}
