/*
 * Makes parentless number parsers for QML and derives region codes from locale names through ICU.
 * The overload without an argument passes the default QLocale's name on to the other one.
 */
#include "PhoneNumberUtilWrapper.h"

#include "PhoneNumberWrapper.h"

#include <QLocale>
#include <unicode/locid.h>

PhoneNumberUtilWrapper::PhoneNumberUtilWrapper(QObject *parent)
    : QObject(parent)
{
}

QObject *PhoneNumberUtilWrapper::createParser(const QString &number, const QString &defaultRegion,
                                              bool internationalOnly)
{
    return new PhoneNumberWrapper(number, defaultRegion, internationalOnly);
}

QString PhoneNumberUtilWrapper::regionCodeFromLocale()
{
    return regionCodeFromLocale(QLocale().name().left(5));
}

QString PhoneNumberUtilWrapper::regionCodeFromLocale(const QString &localeName)
{
    QString name = localeName;
    // "C" is the name QLocale gives the C locale. It carries no region, so it is read as en_US and
    // gives "US".
    if (name == QLatin1String("C")) {
        qWarning("Specified locale was C, falling back to en_US");
        name = QStringLiteral("en_US");
    }
    const icu::Locale locale(name.toLatin1().constData());
    return QString::fromLatin1(locale.getCountry());
}
