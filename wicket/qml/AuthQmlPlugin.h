#pragma once

#include <QQmlExtensionPlugin>

/// The authentication QML module "ru.zyl.wicketclient": the authentication client library's types
/// and the authentication dialog.
class AuthQmlPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.zyl.wicketclient")

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
