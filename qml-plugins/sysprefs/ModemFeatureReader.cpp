/*
 * Reads the variant through a QSettings object made for that one call, from a key outside any
 * group of the INI file.
 */
#include "ModemFeatureReader.h"

#include <QSettings>

ModemFeatureReader::ModemFeatureReader(QObject *parent)
    : ModemFeatureReader(QString::fromLatin1(DefaultFeaturesFile), parent)
{
}

ModemFeatureReader::ModemFeatureReader(const QString &featuresFile, QObject *parent)
    : QObject(parent)
    , m_featuresFile(featuresFile)
{
}

QString ModemFeatureReader::variant() const
{
    return QSettings(m_featuresFile, QSettings::IniFormat).value(QStringLiteral("variant")).toString();
}
