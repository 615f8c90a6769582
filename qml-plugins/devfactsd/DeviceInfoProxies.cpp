/*
 * Binds each proxy class to its object of the device-information service on the system bus, so
 * that callers need to pass only a parent, and reads two of the service's properties.
 */
#include "DeviceInfoProxies.h"

#include <QDBusMetaType>

RuZylDeviceinfoFeaturesInterface::RuZylDeviceinfoFeaturesInterface(QObject *parent)
    : RuZylDeviceinfoFeaturesProxy(QString::fromLatin1(DeviceInfoServiceName),
                                   QStringLiteral("/ru/zyl/deviceinfo/Features"), QDBusConnection::systemBus(), parent)
{
}

uint RuZylDeviceinfoFeaturesInterface::getOsType() const
{
    // A failed read gives an invalid variant, which turns into 0 here and into false below.
    return property("osType").toUInt();
}

bool RuZylDeviceinfoFeaturesInterface::getIsOsCertified() const
{
    return property("isOsCertified").toBool();
}

namespace {

void registerSimCardsArray()
{
    // Under the name the signals are declared with, so that their D-Bus signature can be matched.
    qRegisterMetaType<SimCardsArray>("SimCardsArray");
    qDBusRegisterMetaType<SimCardsArray>();
}

} // namespace

// The comma expression registers the SIM type while the base class's arguments are evaluated,
// hence before the base constructor runs; the body of this constructor would run after it. The
// shorter constructor delegates here and so registers the type as well.
RuZylDeviceinfoSIMInterface::RuZylDeviceinfoSIMInterface(const QString &service, const QString &path,
                                                         const QDBusConnection &connection, QObject *parent)
    : RuZylDeviceinfoSIMProxy((registerSimCardsArray(), service), path, connection, parent)
{
}

RuZylDeviceinfoSIMInterface::RuZylDeviceinfoSIMInterface(QObject *parent)
    : RuZylDeviceinfoSIMInterface(QString::fromLatin1(DeviceInfoServiceName), QStringLiteral("/ru/zyl/deviceinfo/SIM"),
                                  QDBusConnection::systemBus(), parent)
{
}

RuZylDeviceinfoStoragesInterface::RuZylDeviceinfoStoragesInterface(QObject *parent)
    : RuZylDeviceinfoStoragesProxy(QString::fromLatin1(DeviceInfoServiceName),
                                   QStringLiteral("/ru/zyl/deviceinfo/Storages"), QDBusConnection::systemBus(), parent)
{
}
