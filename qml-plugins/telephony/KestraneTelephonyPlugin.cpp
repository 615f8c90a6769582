/*
 * Registers the telephony types for QML and sets up translations for an engine that imports them.
 * Qt calls registerTypes() for the module before initializeEngine() for the engine. Singletons
 * come from perEngine(), so they are not shared between engines, while phone numbers and
 * formatters can also be created freely in QML.
 */
#include "KestraneTelephonyPlugin.h"

#include "AppTranslator.h"
#include "AsYouTypeFormatterWrapper.h"
#include "PhoneNumberUtilWrapper.h"
#include "PhoneNumberWrapper.h"
#include "Registrator.h"
#include "Telephony.h"
#include "TelephonyPrivate.h"

#include <QQmlEngine>
#include <qqml.h>

namespace {

const QString TranslationsDirectory = QStringLiteral("/usr/share/translations");
const QString Catalogue = QStringLiteral("kestrane_components_telephony");
const QString SubmodulePath =
    QStringLiteral("/usr/lib/qt5/qml/Kestrane/Telephony/submodules/talvor-applications-internal/qml");

// The engine becomes the parent, so the object cannot outlive it.
template <typename T>
QObject *perEngine(QQmlEngine *engine, QJSEngine *)
{
    return new T(engine);
}

} // namespace

void KestraneTelephonyPlugin::registerTypes(const char *uri)
{
    TelephonyPrivate::instance();
    qmlRegisterSingletonType<Telephony>(uri, 1, 0, "Telephony", perEngine<Telephony>);
    // QML can use the type's enums but cannot create an instance.
    qmlRegisterUncreatableType<SimManagerType>(uri, 1, 0, "SimManagerType", QString());
    qmlRegisterSingletonType<PhoneNumberUtilWrapper>(uri, 1, 0, "PhoneNumberUtil", perEngine<PhoneNumberUtilWrapper>);
    qmlRegisterType<PhoneNumberWrapper>(uri, 1, 0, "PhoneNumber");
    qmlRegisterType<AsYouTypeFormatterWrapper>(uri, 1, 0, "AsYouTypeFormatter");
    // The same class once more as a singleton, so that QML can call getFormattedPhoneNumber()
    // without creating a formatter.
    qmlRegisterSingletonType<AsYouTypeFormatterWrapper>(uri, 1, 0, "AsYouTypeFormatterUtil",
                                                        perEngine<AsYouTypeFormatterWrapper>);
}

void KestraneTelephonyPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    // Both translators install themselves; the later one, the locale's, is consulted first.
    auto *engineering = new AppTranslator(engine);
    auto *localized = new AppTranslator(engine);
    // Serves as the fallback for a text that the locale's catalogue lacks.
    engineering->load(Catalogue + QStringLiteral("_eng_en"), TranslationsDirectory);
    // The locale's name follows the catalogue's after a "-", as in
    // kestrane_components_telephony-de.
    localized->load(QLocale(), Catalogue, QStringLiteral("-"), TranslationsDirectory);
    Talvor::Applications::Internal::Registrator::registerTypes(engine, SubmodulePath);
}
