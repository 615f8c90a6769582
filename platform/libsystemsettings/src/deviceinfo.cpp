#include "systemsettings/deviceinfo.h"

#include <QFile>
#include <QRegularExpression>

DeviceInfo::DeviceInfo(QObject *parent)
    : QObject(parent)
{
}

bool DeviceInfo::hasFeature(DeviceInfo::Feature feature) const
{
    const QString path = qEnvironmentVariable("SYSTEMSETTINGS_FEATURES_FILE");
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList numbers =
        QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return numbers.contains(QString::number(int(feature)));
}

QString DeviceInfo::model() const
{
    return qEnvironmentVariable("SYSTEMSETTINGS_MODEL");
}
