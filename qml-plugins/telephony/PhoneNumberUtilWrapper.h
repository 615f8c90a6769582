#pragma once

#include <QObject>
#include <QString>

/// Region codes of locales, and parsers of phone numbers made for QML.
class PhoneNumberUtilWrapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localeRegionCode READ regionCodeFromLocale CONSTANT FINAL)

public:
    explicit PhoneNumberUtilWrapper(QObject *parent = nullptr);

    /// A new PhoneNumberWrapper without a parent, so that the calling engine owns it.
    Q_INVOKABLE static QObject *createParser(const QString &number, const QString &defaultRegion,
                                             bool internationalOnly = false);
    /// The region of the default locale.
    Q_INVOKABLE static QString regionCodeFromLocale();
    /// The region of the locale name ("fi_FI" gives "FI", "en" gives nothing).
    Q_INVOKABLE static QString regionCodeFromLocale(const QString &localeName);
};
