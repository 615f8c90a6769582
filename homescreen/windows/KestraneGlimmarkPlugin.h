#pragma once

#include <AppTranslator.h>

#include <QQmlExtensionPlugin>

/// The home-screen windows and gestures module "Kestrane.Glimmark".
class KestraneGlimmarkPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kestrane.components.glimmark")

public:
    /// Installed in the application while it lives.
    using Translator = AppTranslator;

    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
