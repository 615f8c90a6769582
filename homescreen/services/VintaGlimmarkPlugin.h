#pragma once

#include <QQmlExtensionPlugin>

/// The home-screen services module "com.vinta.glimmark": launching, lock-screen shortcuts, the camera
/// key, the hands-free call agent, window snapshots and process helpers.
class VintaGlimmarkPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.vinta.glimmark")

public:
    void registerTypes(const char *uri) override;
    /// Installs the home screen's catalogues that exist, each for as long as the engine lives.
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
