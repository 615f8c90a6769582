/*
 * Keeps a QTranslator installed in the application from construction to destruction and lets it
 * follow language changes. The locale load() stores its arguments, and eventFilter() uses them to
 * load the catalogue again.
 */
#include "AppTranslator.h"

#include <QCoreApplication>
#include <QEvent>

AppTranslator::AppTranslator(QObject *parent)
    : QTranslator(parent)
{
    QCoreApplication::installTranslator(this);
}

AppTranslator::~AppTranslator()
{
    QCoreApplication::removeTranslator(this);
}

AppTranslator *AppTranslator::installCatalogues(QObject *engine, const QString &catalogue, const QString &directory)
{
    auto *engineering = new AppTranslator(engine);
    engineering->load(catalogue + QStringLiteral("_eng_en"), directory);
    // Qt searches the translator installed last first, so this one must be created second; texts
    // it lacks then fall back to the engineering English.
    auto *localized = new AppTranslator(engine);
    localized->load(QLocale(), catalogue, QStringLiteral("-"), directory);
    return localized;
}

bool AppTranslator::load(const QLocale &locale, const QString &fileName, const QString &prefix,
                         const QString &directory, const QString &suffix)
{
    m_fileName = fileName;
    m_prefix = prefix;
    m_directory = directory;
    m_suffix = suffix;
    m_localeLoaded = true;
    return QTranslator::load(locale, fileName, prefix, directory, suffix);
}

bool AppTranslator::eventFilter(QObject *watched, QEvent *event)
{
    // QLocale() is the default locale at this moment, not the one first passed to load().
    if (event->type() == QEvent::LanguageChange && m_localeLoaded)
        QTranslator::load(QLocale(), m_fileName, m_prefix, m_directory, m_suffix);
    return QTranslator::eventFilter(watched, event);
}
