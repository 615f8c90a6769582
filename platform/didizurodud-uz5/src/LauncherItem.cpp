#include "didizurodud-uz5/LauncherItem.h"

#include <QFileInfo>
#include <mlite5/MDesktopEntry.h>

LauncherItem::LauncherItem(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    read();
}

QString LauncherItem::fileID() const
{
    return QFileInfo(m_filePath).fileName();
}

QString LauncherItem::readValue(const QString &group, const QString &key) const
{
    return MDesktopEntry(m_filePath).value(group, key);
}

void LauncherItem::reload()
{
    read();
    emit itemChanged();
}

void LauncherItem::read()
{
    const MDesktopEntry entry(m_filePath);
    m_valid = entry.isValid();
    m_title = entry.name();
    m_iconId = entry.icon();
    m_sandboxed = entry.groups().contains(QStringLiteral("X-Kestjail"));
    const QString organization = entry.appOrgname();
    const QString application = entry.appName();
    m_dBusServiceName =
        organization.isEmpty() || application.isEmpty() ? QString() : organization + QLatin1Char('.') + application;
}
