#pragma once

#include <QQmlExtensionPlugin>

/// The telephony module: phone numbers, the voice SIM setting and the SIM descriptions.
class KestraneTelephonyPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "Kestrane.Telephony")

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
