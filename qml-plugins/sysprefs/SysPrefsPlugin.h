#pragma once

#include <QQmlExtensionPlugin>

/// The system settings pages' QML module "com.vinta.settings.system": its translations and types.
class SysPrefsPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.vinta.settings.system")

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
