/*
 * Keeps a libphonenumber formatter in step with a raw number that is being typed. When the new
 * number extends the old one, setRawPhoneNumber() feeds only the added end; otherwise it clears
 * the formatter and replays the number. inputDigits() drops the characters the formatter is not
 * meant to get and publishes the result, and setRegionCode() replays the number into a new
 * formatter. getFormattedPhoneNumber() works on a formatter of its own and touches no object's
 * state.
 */
#include "AsYouTypeFormatterWrapper.h"

#include "PhoneNumberUtilWrapper.h"

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumberutil.h>

using i18n::phonenumbers::AsYouTypeFormatter;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

// The library hands over a new formatter that the caller has to delete. The empty region used by
// the constructor gives one as well.
std::unique_ptr<AsYouTypeFormatter> formatterFor(const QString &region)
{
    return std::unique_ptr<AsYouTypeFormatter>(
        PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter(region.toUtf8().toStdString()));
}

} // namespace

AsYouTypeFormatterWrapper::AsYouTypeFormatterWrapper(QObject *parent)
    : QObject(parent)
    , m_formatter(formatterFor(QString()))
{
}

// Defined here because the header only declares the formatter class, and deleting it needs the
// full type.
AsYouTypeFormatterWrapper::~AsYouTypeFormatterWrapper() = default;

void AsYouTypeFormatterWrapper::setRememberPosition(bool remember)
{
    if (remember == m_rememberPosition)
        return;
    m_rememberPosition = remember;
    emit rememberPositionChanged();
}

int AsYouTypeFormatterWrapper::lastPosition() const
{
    return m_formatter->GetRememberedPosition();
}

bool AsYouTypeFormatterWrapper::isValidPhoneNumberSymbol(QChar character)
{
    return character.isLetter() || character.isDigit() || QStringLiteral("#*+,.").contains(character);
}

void AsYouTypeFormatterWrapper::inputDigits(const QString &text)
{
    std::string result;
    bool accepted = false;
    // Each step overwrites the result with the whole number formatted so far, so the last one is
    // what counts.
    for (const QChar character : text) {
        if (!isValidPhoneNumberSymbol(character))
            continue;
        accepted = true;
        if (m_rememberPosition)
            m_formatter->InputDigitAndRememberPosition(character.unicode(), &result);
        else
            m_formatter->InputDigit(character.unicode(), &result);
    }
    // The result is still empty here, and publishing it would wipe the number already shown.
    if (!accepted)
        return;
    m_formattedNumber = QString::fromStdString(result);
    emit formattedNumberChanged();
    if (m_rememberPosition)
        emit lastPositionChanged();
}

void AsYouTypeFormatterWrapper::setRawPhoneNumber(const QString &number)
{
    if (number == m_rawPhoneNumber)
        return;
    // Needs its own signal, because inputDigits() stays silent when it is given no characters.
    if (number.isEmpty()) {
        m_formatter->Clear();
        m_formattedNumber.clear();
        emit formattedNumberChanged();
    } else if (number.startsWith(m_rawPhoneNumber)) {
        // From "0301" to "03012" only the "2" is fed.
        inputDigits(number.mid(m_rawPhoneNumber.size()));
    } else {
        // From "0301" to "0311" a character in the middle differs, and the formatter cannot take
        // back single characters.
        m_formatter->Clear();
        m_formattedNumber.clear();
        inputDigits(number);
    }
    // Stored only now, since the comparison and the cut above need the previous number.
    m_rawPhoneNumber = number;
    emit rawPhoneNumberChanged();
}

void AsYouTypeFormatterWrapper::setRegionCode(const QString &region)
{
    if (region == m_regionCode)
        return;
    // A new formatter knows none of the digits typed so far, so the whole raw number is fed again.
    m_formatter = formatterFor(region);
    inputDigits(m_rawPhoneNumber);
    m_regionCode = region;
    emit regionCodeChanged();
}

QString AsYouTypeFormatterWrapper::getFormattedPhoneNumber(const QString &number, const QString &regionCode)
{
    const std::unique_ptr<AsYouTypeFormatter> formatter =
        formatterFor(regionCode.isEmpty() ? PhoneNumberUtilWrapper::regionCodeFromLocale() : regionCode);
    std::string result;
    bool accepted = false;
    for (const QChar character : number) {
        if (!isValidPhoneNumberSymbol(character))
            continue;
        accepted = true;
        formatter->InputDigit(character.unicode(), &result);
    }
    return accepted ? QString::fromStdString(result) : QString();
}
