#include "DeviceInfoModel.h"

#include <QQmlExtensionPlugin>
#include <qqml.h>

/// The device-information module: registers `DeviceInfoModel` under the URI the engine passes.
class DevfactsdPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.zyl.devfactsd")
public:
    void registerTypes(const char *uri) override { qmlRegisterType<DeviceInfoModel>(uri, 1, 0, "DeviceInfoModel"); }
    void initializeEngine(QQmlEngine *, const char *) override {}
};

#include "DevfactsdPlugin.moc"
