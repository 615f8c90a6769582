#pragma once

#include <QQmlExtensionPlugin>
#include <QtCrypto>

/// The certificate module: key stores, certificates, requests, signing and the document loader.
/// Keeps QCA initialised while the plug-in is loaded.
class CertQmlPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.zyl.qca")

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;

private:
    QCA::Initializer m_qca;
};
