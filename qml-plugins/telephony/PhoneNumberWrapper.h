/*
 * Offers QML three writable inputs and a set of read-only properties computed from the last parse.
 * Writing the text or the region parses again at once, while the format flag only changes how a
 * number without a country code is shown. The derived properties share one signal, so a single
 * emission makes bindings read them all again. Text and region must both be non-empty before a
 * number can be valid.
 */
#pragma once

#include <QObject>
#include <QString>
#include <phonenumbers/phonenumber.pb.h>

/// One phone number read in the context of a default region, with its formats, region and type.
class PhoneNumberWrapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString rawPhoneNumber READ rawPhoneNumber WRITE setRawPhoneNumber RESET clearRawPhoneNumber NOTIFY
                   rawPhoneNumberChanged FINAL)
    Q_PROPERTY(QString defaultRegionCode READ defaultRegionCode WRITE setDefaultRegionCode RESET clearDefaultRegionCode
                   NOTIFY defaultRegionCodeChanged FINAL)
    Q_PROPERTY(bool formatInternationalOnly READ formatInternationalOnly WRITE setFormatInternationalOnly NOTIFY
                   formatInternationalOnlyChanged FINAL)
    Q_PROPERTY(bool isValid READ isValid NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(QString nationalFormat READ nationalFormat NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(QString internationalFormat READ internationalFormat NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(QString regionCode READ regionCode NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(QString localizedCountryName READ localizedCountryName NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(QString formattedNumber READ formattedNumber NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(CountryCodeSource countryCodeSource READ countryCodeSource NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(NumberType numberType READ numberType NOTIFY phoneNumberParsed FINAL)
    Q_PROPERTY(QString geocodeDescription READ geocodeDescription NOTIFY phoneNumberParsed FINAL)

public:
    // Tells how the country code was found. The values are this class's own and are mapped case by
    // case from libphonenumber's, so the two sets of numbers are independent.
    enum CountryCodeSource {
        CountryCodeSourceUnspecified = 0,
        CountryCodeSourceNumberWithPlusSign = 1,
        CountryCodeSourceNumberWithoutPlusSign = 2,
        CountryCodeSourceNumberWithInternationalDirectDial = 3,
        // The text held no country code, so the default region supplied it.
        CountryCodeSourceDefaultCountry = 4,
    };
    Q_ENUM(CountryCodeSource)

    enum NumberType {
        // Also the answer for an invalid number.
        NumberTypeCommon = 0,
        NumberTypePremium = 1,
        NumberTypeTollFree = 2,
    };
    Q_ENUM(NumberType)

    explicit PhoneNumberWrapper(QObject *parent = nullptr);
    PhoneNumberWrapper(const QString &rawPhoneNumber, const QString &defaultRegionCode, bool formatInternationalOnly,
                       QObject *parent = nullptr);

    QString rawPhoneNumber() const { return m_rawPhoneNumber; }
    void setRawPhoneNumber(const QString &number);
    void clearRawPhoneNumber();
    QString defaultRegionCode() const { return m_defaultRegionCode; }
    void setDefaultRegionCode(const QString &region);
    void clearDefaultRegionCode();
    bool formatInternationalOnly() const { return m_formatInternationalOnly; }
    void setFormatInternationalOnly(bool internationalOnly);

    bool isValid() const { return m_isValid; }
    QString nationalFormat() const;
    QString internationalFormat() const;
    // Does not depend on isValid: after the default region is cleared it still gives the region of
    // the last parse.
    QString regionCode() const;
    QString localizedCountryName() const;
    QString formattedNumber() const;
    CountryCodeSource countryCodeSource() const;
    NumberType numberType() const;
    QString geocodeDescription() const;

    // Tests the last parse result against the given region, without looking at isValid.
    Q_INVOKABLE bool isValidForRegion(const QString &region) const;

signals:
    void rawPhoneNumberChanged();
    void defaultRegionCodeChanged();
    void formatInternationalOnlyChanged();
    // Follows each parse attempt, failed and skipped ones included, and a change of the format
    // flag on a valid number.
    void phoneNumberParsed();

private:
    // Has to run after each change of the text or the default region, or m_isValid and
    // m_phoneNumber would describe the old input.
    void reparse();

    QString m_rawPhoneNumber;
    QString m_defaultRegionCode;
    bool m_formatInternationalOnly = false;
    bool m_isValid = false;
    // Written by reparse() alone and meaningful for the current text only while m_isValid is true.
    i18n::phonenumbers::PhoneNumber m_phoneNumber;
};
