#pragma once

#include "deviceinfofeaturesproxy.h"
#include "deviceinfosimproxy.h"
#include "deviceinfostoragesproxy.h"

/// The first value of a reply, waiting for it; the empty value of its type when the call failed
/// (an error reply carries its message as first argument, which must not show as a value).
template <typename T>
T replyValue(QDBusPendingReply<T> reply)
{
    reply.waitForFinished();
    return reply.isError() ? T() : reply.value();
}

/// The device-information service's name on the system bus.
inline constexpr const char *DeviceInfoServiceName = "ru.zyl.deviceinfo";

/// The features object "/ru/zyl/deviceinfo/Features".
class RuZylDeviceinfoFeaturesInterface : public RuZylDeviceinfoFeaturesProxy {
    Q_OBJECT
public:
    using RuZylDeviceinfoFeaturesProxy::RuZylDeviceinfoFeaturesProxy;
    /// On the system bus, at the service's own name and object.
    explicit RuZylDeviceinfoFeaturesInterface(QObject *parent);

    /// The properties "osType" and "isOsCertified", read from the service (blocking).
    uint getOsType() const;
    bool getIsOsCertified() const;
};

/// The SIM object "/ru/zyl/deviceinfo/SIM".
class RuZylDeviceinfoSIMInterface : public RuZylDeviceinfoSIMProxy {
    Q_OBJECT
public:
    RuZylDeviceinfoSIMInterface(const QString &service, const QString &path, const QDBusConnection &connection,
                                QObject *parent = nullptr);
    explicit RuZylDeviceinfoSIMInterface(QObject *parent);
};

/// The storages object "/ru/zyl/deviceinfo/Storages".
class RuZylDeviceinfoStoragesInterface : public RuZylDeviceinfoStoragesProxy {
    Q_OBJECT
public:
    using RuZylDeviceinfoStoragesProxy::RuZylDeviceinfoStoragesProxy;
    explicit RuZylDeviceinfoStoragesInterface(QObject *parent);
};
