#pragma once

#include <QQmlExtensionPlugin>

/// The SIM PIN agent's module "ru.talvoros.pinasker": the singleton PinAsker.
class Talvor_PinAskerPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface/1.0")

public:
    void registerTypes(const char *uri) override;
};
