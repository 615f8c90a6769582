#pragma once

#include <QQmlExtensionPlugin>

/// The settings application's QML module: its entry list and favourites models.
class VintaSettingsPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.vinta.settings")

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
