/*
 * Registers the module's models as version 1.0 of its import URI and installs the "settings"
 * translations into the engine that loads it. Besides the creatable types, one applications model
 * is offered as a singleton, which a factory function builds when QML first asks for it.
 */
#include "VintaSettingsPlugin.h"

#include "AppTranslator.h"
#include "ApplicationsSettingsModel.h"
#include "FavoritesModel.h"
#include "SettingsControlError.h"
#include "SettingsModel.h"
#include "UserApplicationsFilterModel.h"

#include <QQmlEngine>
#include <qqml.h>

namespace {
const QString TranslationsDirectory = QStringLiteral("/usr/share/translations/");

QObject *applicationsModel(QQmlEngine *engine, QJSEngine *)
{
    auto *model = new ApplicationsSettingsModel(engine);
    // QML calls this only on objects it instantiates from a document, so the factory has to make
    // the call itself.
    model->componentComplete();
    return model;
}
} // namespace

void VintaSettingsPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<SettingsModel>(uri, 1, 0, "SettingsModel");
    qmlRegisterType<FavoritesModel>(uri, 1, 0, "FavoritesModel");
    qmlRegisterType<ApplicationsSettingsModel>(uri, 1, 0, "ApplicationSettingsModel");
    qmlRegisterType<UserApplicationsFilterModel>(uri, 1, 0, "UserApplicationsFilterModel");
    qmlRegisterSingletonType<ApplicationsSettingsModel>(uri, 1, 0, "ApplicationsModel", applicationsModel);
    qmlRegisterUncreatableType<SettingsControlError>(uri, 1, 0, "SettingsControlError", QString());
}

void VintaSettingsPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    AppTranslator::installCatalogues(engine, QStringLiteral("settings"), TranslationsDirectory);
}
