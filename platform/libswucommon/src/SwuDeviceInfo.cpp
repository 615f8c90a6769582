#include "swucommon/SwuDeviceInfo.h"

#include <QByteArray>

SwuDeviceInfo::SwuDeviceInfo(const QString &model)
    : m_model(model)
{
}

QString SwuDeviceInfo::displayName(int) const
{
    if (!m_model.isEmpty())
        return m_model;
    const QByteArray configured = qgetenv("SWUCOMMON_MODEL_NAME");
    if (!configured.isEmpty())
        return QString::fromUtf8(configured);
    return QStringLiteral("Talvor Device");
}
