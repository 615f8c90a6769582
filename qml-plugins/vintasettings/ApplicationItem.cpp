/*
 * Answers its getters from one launcher item at the time of the call, while two values are held
 * here instead. The section is looked up once, in the constructor. The sandbox state is copied, so
 * that a real change of it can be told from the launcher item's general change signal.
 */
#include "ApplicationItem.h"

#include "TreeItem.h"

#include <QFileInfo>
#include <didizurodud-uz5/LauncherItem.h>

ApplicationItem::ApplicationItem(LauncherItem *launcherItem, TreeItem *applicationsSection, QObject *parent)
    : QObject(parent)
    , m_launcherItem(launcherItem)
{
    if (!launcherItem)
        return;
    // The tree is searched by bare file name: "/usr/share/applications/a.desktop" is looked up as
    // "a.desktop".
    if (applicationsSection)
        m_section = applicationsSection->findItem({QFileInfo(launcherItem->filePath()).fileName()});
    m_sandboxed = launcherItem->isSandboxed();
    connect(launcherItem, &LauncherItem::itemChanged, this, &ApplicationItem::launcherItemChanged);
}

void ApplicationItem::launcherItemChanged()
{
    // itemChanged does not tell this slot what changed, so only a different sandbox state is
    // passed on; once the launcher item is gone the last state stays.
    const bool sandboxed = m_launcherItem && m_launcherItem->isSandboxed();
    if (!m_launcherItem || sandboxed == m_sandboxed)
        return;
    m_sandboxed = sandboxed;
    emit sandboxedChanged();
}

QVariant ApplicationItem::section() const
{
    return m_section ? QVariant::fromValue(m_section) : QVariant();
}

QString ApplicationItem::iconId() const
{
    return m_launcherItem ? m_launcherItem->iconId() : QString();
}

QString ApplicationItem::iconMode() const
{
    return m_launcherItem
               ? m_launcherItem->readValue(QStringLiteral("X-Talvor-Application"), QStringLiteral("IconMode"))
               : QString();
}

QString ApplicationItem::name() const
{
    return m_launcherItem ? m_launcherItem->title() : QString();
}

QString ApplicationItem::fileName() const
{
    return m_launcherItem ? m_launcherItem->filePath() : QString();
}

QString ApplicationItem::fileId() const
{
    return m_launcherItem ? m_launcherItem->fileID() : QString();
}

bool ApplicationItem::isValid() const
{
    return m_launcherItem && m_launcherItem->isValid();
}

QString ApplicationItem::dBusServiceName() const
{
    return m_launcherItem ? m_launcherItem->dBusServiceName() : QString();
}

LauncherItem *ApplicationItem::launcherItem() const
{
    return m_launcherItem;
}
