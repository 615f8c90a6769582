#pragma once

#include <QLocale>
#include <QTranslator>

/// A translator that is installed into the application for exactly as long as it exists.
///
/// Installed as an event filter on an object, it reloads its last locale catalogue for the then
/// default locale whenever that object receives a LanguageChange event.
class AppTranslator : public QTranslator {
    Q_OBJECT

public:
    explicit AppTranslator(QObject *parent);
    ~AppTranslator() override;

    /// A plug-in's pair of translators for an engine, its parent: the engineering-English file
    /// "<catalogue>_eng_en" and, consulted first, the catalogue of the current locale
    /// ("<catalogue>-<language>"), both from the folder. Returns the locale's translator.
    static AppTranslator *installCatalogues(QObject *engine, const QString &catalogue, const QString &directory);

    /// QTranslator's locale load; remembers catalogue, prefix and directory for the reload.
    bool load(const QLocale &locale, const QString &fileName, const QString &prefix = QString(),
              const QString &directory = QString(), const QString &suffix = QString());
    using QTranslator::load;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_fileName;
    QString m_prefix;
    QString m_directory;
    QString m_suffix;
    bool m_localeLoaded = false;
};
