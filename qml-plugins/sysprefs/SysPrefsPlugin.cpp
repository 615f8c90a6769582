/*
 * Connects the settings page classes to QML. registerTypes() makes them available under the given
 * URI at version 1.0, and initializeEngine() creates two translators, the engineering texts first
 * and the locale's second. Both translators are children of the engine and are destroyed with it.
 */
#include "SysPrefsPlugin.h"

#include "AppTranslator.h"
#include "AttributionModel.h"
#include "BluetoothInfo.h"
#include "EventsWidgetsModel.h"
#include "Flashlight.h"
#include "LocationConfiguration.h"
#include "ModemFeatureReader.h"
#include "PackageModel.h"
#include "PermissionsManager.h"
#include "RepositoryRefresh.h"
#include "SectionLoader.h"
#include "SleeveInfo.h"
#include "TermsOfUseManager.h"
#include "TextFileReader.h"
#include "TitlesView.h"
#include "UserdataConf.h"

#include <QQmlEngine>
#include <qqml.h>

namespace {

const QString TranslationsDirectory = QStringLiteral("/usr/share/translations");

// The QML engine takes ownership of the returned object, so it is created without a parent and not
// deleted here.
QObject *textFileReader(QQmlEngine *, QJSEngine *)
{
    return new TextFileReader;
}

} // namespace

void SysPrefsPlugin::registerTypes(const char *uri)
{
    qmlRegisterSingletonType<TextFileReader>(uri, 1, 0, "TextFileReader", textFileReader);
    // QML creates types registered this way through their default constructor, so a class with an
    // extra constructor, such as RepositoryRefresh, still needs the one whose parent is optional.
    qmlRegisterType<RepositoryRefresh>(uri, 1, 0, "RepositoryRefresh");
    qmlRegisterType<LocationConfiguration>(uri, 1, 0, "LocationConfiguration");
    qmlRegisterType<BluetoothInfo>(uri, 1, 0, "BluetoothInfo");
    qmlRegisterType<SleeveInfo>(uri, 1, 0, "SleeveInfo");
    qmlRegisterType<EventsWidgetsModel>(uri, 1, 0, "EventsWidgetsModel");
    qmlRegisterType<TitlesView>(uri, 1, 0, "TitlesView");
    // QML knows this one by a name that differs from the class.
    qmlRegisterType<ModemFeatureReader>(uri, 1, 0, "ModemFeatures");
    qmlRegisterType<TermsOfUseManager>(uri, 1, 0, "TermsOfUseManager");
    qmlRegisterType<PackageModel>(uri, 1, 0, "PackageModel");
    qmlRegisterType<AttributionModel>(uri, 1, 0, "AttributionModel");
    qmlRegisterType<Flashlight>(uri, 1, 0, "Flashlight");
    qmlRegisterType<SectionLoader>(uri, 1, 0, "SectionLoader");
    qmlRegisterType<UserdataConf>(uri, 1, 0, "UserdataConf");
    qmlRegisterType<PermissionsManager>(uri, 1, 0, "PermissionsManager");
}

void SysPrefsPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    // The engineering-English texts stand in for what the locale's catalogue lacks: the catalogue
    // installed last is asked first.
    auto *engineering = new AppTranslator(engine);
    engineering->load(QStringLiteral("settings-system_eng_en"), TranslationsDirectory);
    auto *localized = new AppTranslator(engine);
    // QLocale() is the default locale at this moment, so a later change of it does not alter what
    // was loaded here.
    localized->load(QLocale(), QStringLiteral("settings-system"), QStringLiteral("-"), TranslationsDirectory);
    engine->installEventFilter(localized);
}
