/*
 * Sends an open request as a LoadPage call over the connection that EmbedTabBase keeps.
 */
#include "embedtab.h"

#include "tabprogram.h"

EmbedTab::EmbedTab(ActionListType actionListType, QObject *parent)
    : EmbedTabBase(actionListType, parent)
{
}

void EmbedTab::sendOpenRequest(const QString &url, bool actionList)
{
    callOpenMethod(TabProgram::LoadPage, url, actionList);
}
