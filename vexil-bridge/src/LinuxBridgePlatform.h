#pragma once

#include "GenericBridgePlatform.h"

/// The desktop-Linux platform; it cannot launch applications by itself.
class LinuxBridgePlatform : public GenericBridgePlatform {
    Q_OBJECT
public:
    explicit LinuxBridgePlatform(QObject *parent = nullptr, int forwardTimeoutMs = 30000);

    bool lauchAppPlatform(ITransportClient *socket) override;
    bool lauchAppStandalone(ITransportClient *socket, const QString &program, const QStringList &arguments) override;
};
