/*
 * Takes type and power from the properties that came with the object's announcement, without a
 * call of its own, and then follows power through the proxy's PropertyChanged. A missing "Powered"
 * counts as off.
 */
#include "connman-qt5/NetworkTechnology.h"

#include "connman_technology_interface.h"

NetworkTechnology::NetworkTechnology(const QString &path, const QVariantMap &properties, const QDBusConnection &bus,
                                     QObject *parent)
    : QObject(parent)
    , m_proxy(new NetConnmanTechnologyInterface(QStringLiteral("net.connman"), path, bus, this))
    , m_type(properties.value(QStringLiteral("Type")).toString())
    , m_powered(properties.value(QStringLiteral("Powered")).toBool())
{
    connect(m_proxy, &NetConnmanTechnologyInterface::PropertyChanged, this,
            [this](const QString &name, const QDBusVariant &value) {
                // Other properties and repeated values are dropped, so poweredChanged means a real
                // switch.
                if (name != QLatin1String("Powered") || value.variant().toBool() == m_powered)
                    return;
                m_powered = value.variant().toBool();
                emit poweredChanged(m_powered);
            });
}

NetworkTechnology::~NetworkTechnology() = default;

QString NetworkTechnology::path() const
{
    return m_proxy->path();
}

void NetworkTechnology::setPowered(bool powered)
{
    // powered() keeps its old value until PropertyChanged confirms the switch.
    m_proxy->SetProperty(QStringLiteral("Powered"), QDBusVariant(powered));
}
