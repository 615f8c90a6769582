#include "AuthQmlPlugin.h"

#include "AppTranslator.h"
#include "AuthUiClient.h"
#include "AuthUiPart.h"

#include <wicket-client/auth-devlock-client.h>
#include <wicket-client/auth-settings-client.h>
#include <wicket-client/auth-settings.h>
#include <wicket-client/wicket-client.h>

#include <QQmlEngine>
#include <qqml.h>

namespace {

const QString TranslationsDirectory = QStringLiteral("/usr/share/translations");
const QString Catalogue = QStringLiteral("wicketclient");

// The settings client is the library's one per process: no engine may delete it.
QObject *settingsClient(QQmlEngine *, QJSEngine *)
{
    AuthSettingsClient *client = AuthSettingsClient::get();
    QQmlEngine::setObjectOwnership(client, QQmlEngine::CppOwnership);
    return client;
}

// Each engine gets a device-lock client of its own, which it deletes with itself.
QObject *createAuthDevlock(QQmlEngine *, QJSEngine *)
{
    return new AuthDevlockClient;
}

} // namespace

void AuthQmlPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<WicketClient>(uri, 1, 0, "WicketClient");
    qmlRegisterType<AuthUiClient>(uri, 1, 0, "AuthUiClient");
    qmlRegisterType<AuthUiPart>(uri, 1, 0, "AuthUiPart");
    qmlRegisterType<AuthSettings>(uri, 1, 0, "AuthSettings");
    qmlRegisterSingletonType<AuthSettingsClient>(uri, 1, 0, "AuthSettingsClient", settingsClient);
    qmlRegisterSingletonType<AuthDevlockClient>(uri, 1, 0, "AuthDevlockClient", createAuthDevlock);
}

void AuthQmlPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    AppTranslator::installCatalogues(engine, Catalogue, TranslationsDirectory);
}
