/*
 * Opens pages with the tab program's LoadAuthPage method and passes its Finished signal on as
 * finished(resultUrl); EmbedTabBase handles the process and the connection.
 */
#include "authembedtab.h"

#include "tabprogram.h"

AuthEmbedTab::AuthEmbedTab(ActionListType actionListType, QObject *parent)
    : EmbedTabBase(actionListType, parent)
{
}

void AuthEmbedTab::sendOpenRequest(const QString &url, bool actionList)
{
    callOpenMethod(TabProgram::LoadAuthPage, url, actionList);
}

void AuthEmbedTab::connectExtraSignals()
{
    // Hooked up before the first request goes out, so a quick Finished is not missed.
    peerConnection().connect(QString(), TabProgram::ObjectPath, TabProgram::Interface, TabProgram::Finished, this,
                             SLOT(onFinished(QString)));
}

void AuthEmbedTab::onFinished(const QString &resultUrl)
{
    emit finished(resultUrl);
}
