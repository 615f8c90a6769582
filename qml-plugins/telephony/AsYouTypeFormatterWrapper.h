#pragma once

#include <QChar>
#include <QObject>
#include <QString>
#include <memory>

namespace i18n::phonenumbers {
class AsYouTypeFormatter;
}

/// Formats a phone number while it is typed: each character added at the end costs one formatter step.
class AsYouTypeFormatterWrapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool rememberPosition READ rememberPosition WRITE setRememberPosition NOTIFY rememberPositionChanged FINAL)
    Q_PROPERTY(QString rawPhoneNumber READ rawPhoneNumber WRITE setRawPhoneNumber NOTIFY rawPhoneNumberChanged FINAL)
    Q_PROPERTY(QString regionCode READ regionCode WRITE setRegionCode NOTIFY regionCodeChanged FINAL)
    Q_PROPERTY(QString formattedNumber READ formattedNumber NOTIFY formattedNumberChanged FINAL)
    Q_PROPERTY(int lastPosition READ lastPosition NOTIFY lastPositionChanged FINAL)

public:
    explicit AsYouTypeFormatterWrapper(QObject *parent = nullptr);
    ~AsYouTypeFormatterWrapper() override;

    bool rememberPosition() const { return m_rememberPosition; }
    void setRememberPosition(bool remember);
    QString rawPhoneNumber() const { return m_rawPhoneNumber; }
    void setRawPhoneNumber(const QString &number);
    QString regionCode() const { return m_regionCode; }
    void setRegionCode(const QString &region);
    QString formattedNumber() const { return m_formattedNumber; }
    int lastPosition() const;

    /// Feeds the accepted characters of the text to the formatter.
    void inputDigits(const QString &text);
    /// Whether a character is handed to the formatter: letters, digits and "#*+,.".
    static bool isValidPhoneNumberSymbol(QChar character);
    /// The whole number formatted in one go for the region (the locale's region when empty).
    Q_INVOKABLE static QString getFormattedPhoneNumber(const QString &number, const QString &regionCode = QString());

signals:
    void rememberPositionChanged();
    void rawPhoneNumberChanged();
    void regionCodeChanged();
    void formattedNumberChanged();
    void lastPositionChanged();

private:
    bool m_rememberPosition = true;
    QString m_rawPhoneNumber;
    QString m_regionCode;
    QString m_formattedNumber;
    std::unique_ptr<i18n::phonenumbers::AsYouTypeFormatter> m_formatter;
};
