/*
 * Parses a phone number with libphonenumber when its text or default region changes, and answers
 * the other questions from that stored result. The setters of both inputs end in reparse(), which
 * sets m_isValid and emits phoneNumberParsed, the shared notification of the derived properties.
 * The getters compute their answer on each call and cache nothing. Formats, country name, type and
 * geocoding check m_isValid first, because a skipped parse leaves the earlier result in
 * m_phoneNumber.
 */
#include "PhoneNumberWrapper.h"

#include "OfflineGeocoder.h"

#include <QLocale>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

PhoneNumberUtil &util()
{
    return *PhoneNumberUtil::GetInstance();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

std::string defaultLocaleName()
{
    return QLocale().name().toLatin1().toStdString();
}

} // namespace

PhoneNumberWrapper::PhoneNumberWrapper(QObject *parent)
    : QObject(parent)
{
}

PhoneNumberWrapper::PhoneNumberWrapper(const QString &rawPhoneNumber, const QString &defaultRegionCode,
                                       bool formatInternationalOnly, QObject *parent)
    : QObject(parent)
    , m_rawPhoneNumber(rawPhoneNumber)
    , m_defaultRegionCode(defaultRegionCode)
    , m_formatInternationalOnly(formatInternationalOnly)
{
    // Nobody can be connected yet, so the signal emitted here reaches no one; the creator reads
    // the properties directly.
    reparse();
}

void PhoneNumberWrapper::setRawPhoneNumber(const QString &number)
{
    if (number == m_rawPhoneNumber)
        return;
    m_rawPhoneNumber = number;
    // Handlers of this signal see the new text but still the old parse result; the derived values
    // follow with phoneNumberParsed.
    emit rawPhoneNumberChanged();
    reparse();
}

void PhoneNumberWrapper::clearRawPhoneNumber()
{
    if (m_rawPhoneNumber.isEmpty())
        return;
    m_rawPhoneNumber = QString();
    emit rawPhoneNumberChanged();
    reparse();
}

void PhoneNumberWrapper::setDefaultRegionCode(const QString &region)
{
    if (region == m_defaultRegionCode)
        return;
    m_defaultRegionCode = region;
    emit defaultRegionCodeChanged();
    reparse();
}

void PhoneNumberWrapper::clearDefaultRegionCode()
{
    if (m_defaultRegionCode.isEmpty())
        return;
    m_defaultRegionCode = QString();
    emit defaultRegionCodeChanged();
    reparse();
}

void PhoneNumberWrapper::setFormatInternationalOnly(bool internationalOnly)
{
    if (internationalOnly == m_formatInternationalOnly)
        return;
    m_formatInternationalOnly = internationalOnly;
    emit formatInternationalOnlyChanged();
    // The flag affects formattedNumber() alone, so nothing is parsed again. An invalid number
    // shows its raw text with either setting and needs no signal.
    if (m_isValid)
        emit phoneNumberParsed();
}

void PhoneNumberWrapper::reparse()
{
    // Without a default region even a number with a plus sign counts as invalid. m_phoneNumber is
    // not cleared here, so regionCode() goes on answering from the last parse.
    if (m_rawPhoneNumber.isEmpty() || m_defaultRegionCode.isEmpty()) {
        m_isValid = false;
    } else {
        // Keeping the raw input also records where the country code came from, which plain Parse()
        // leaves unset and formattedNumber() needs.
        const PhoneNumberUtil::ErrorType error = util().ParseAndKeepRawInput(
            m_rawPhoneNumber.toStdString(), m_defaultRegionCode.toStdString(), &m_phoneNumber);
        // The order matters: after a parsing error m_phoneNumber does not describe the current
        // text, so the two checks must not decide.
        m_isValid = error == PhoneNumberUtil::NO_PARSING_ERROR && util().IsPossibleNumber(m_phoneNumber) &&
                    util().IsValidNumber(m_phoneNumber);
    }
    // Emitted even if validity stays the same, since one valid number may have replaced another.
    emit phoneNumberParsed();
}

QString PhoneNumberWrapper::nationalFormat() const
{
    if (!m_isValid)
        return QString();
    std::string formatted;
    util().Format(m_phoneNumber, PhoneNumberUtil::NATIONAL, &formatted);
    return fromUtf8(formatted);
}

QString PhoneNumberWrapper::internationalFormat() const
{
    if (!m_isValid)
        return QString();
    std::string formatted;
    util().Format(m_phoneNumber, PhoneNumberUtil::INTERNATIONAL, &formatted);
    return fromUtf8(formatted);
}

QString PhoneNumberWrapper::regionCode() const
{
    std::string region;
    util().GetRegionCodeForNumber(m_phoneNumber, &region);
    return fromUtf8(region);
}

QString PhoneNumberWrapper::localizedCountryName() const
{
    if (!m_isValid || m_defaultRegionCode.isEmpty())
        return QString();
    const QString region = regionCode();
    if (region.isEmpty())
        return QString();
    // Only the country part is set, as the name depends on nothing else: "FI" under a default
    // locale of en_US gives "Finland".
    const icu::Locale country("", region.toLatin1().constData());
    icu::UnicodeString name;
    country.getDisplayCountry(icu::Locale(defaultLocaleName().c_str()), name);
    std::string utf8;
    name.toUTF8String(utf8);
    return fromUtf8(utf8);
}

PhoneNumberWrapper::CountryCodeSource PhoneNumberWrapper::countryCodeSource() const
{
    switch (m_phoneNumber.country_code_source()) {
    case PhoneNumber::FROM_NUMBER_WITH_PLUS_SIGN:
        return CountryCodeSourceNumberWithPlusSign;
    case PhoneNumber::FROM_NUMBER_WITH_IDD:
        return CountryCodeSourceNumberWithInternationalDirectDial;
    case PhoneNumber::FROM_NUMBER_WITHOUT_PLUS_SIGN:
        return CountryCodeSourceNumberWithoutPlusSign;
    case PhoneNumber::FROM_DEFAULT_COUNTRY:
        return CountryCodeSourceDefaultCountry;
    default:
        return CountryCodeSourceUnspecified;
    }
}

QString PhoneNumberWrapper::formattedNumber() const
{
    if (!m_isValid || m_defaultRegionCode.isEmpty() || m_rawPhoneNumber.isEmpty())
        return m_rawPhoneNumber;
    // A number that brought its own country code is shown internationally, so "+358401234567"
    // becomes "+358 40 1234567". One dialled with an international prefix reaches the default
    // branch and stays as typed.
    switch (countryCodeSource()) {
    case CountryCodeSourceNumberWithPlusSign:
    case CountryCodeSourceNumberWithoutPlusSign:
        return internationalFormat();
    case CountryCodeSourceDefaultCountry:
        return m_formatInternationalOnly ? m_rawPhoneNumber : nationalFormat();
    default:
        return m_rawPhoneNumber;
    }
}

PhoneNumberWrapper::NumberType PhoneNumberWrapper::numberType() const
{
    if (!m_isValid)
        return NumberTypeCommon;
    switch (util().GetNumberType(m_phoneNumber)) {
    case PhoneNumberUtil::TOLL_FREE:
        return NumberTypeTollFree;
    case PhoneNumberUtil::PREMIUM_RATE:
        return NumberTypePremium;
    // Fixed-line, mobile and the remaining library types are not told apart.
    default:
        return NumberTypeCommon;
    }
}

QString PhoneNumberWrapper::geocodeDescription() const
{
    if (!m_isValid)
        return QString();
    // Only a valid number gets this far, so reading the property of an invalid one does not load
    // the geocoder.
    return OfflineGeocoder::instance().describe(m_phoneNumber, defaultLocaleName());
}

bool PhoneNumberWrapper::isValidForRegion(const QString &region) const
{
    return util().IsValidNumberForRegion(m_phoneNumber, region.toStdString());
}
