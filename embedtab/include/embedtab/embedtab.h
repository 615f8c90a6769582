#pragma once

#include "embedtabbase.h"

/// A tab that shows a web page ("LoadPage").
class EMBEDTAB_EXPORT EmbedTab : public EmbedTabBase {
    Q_OBJECT
public:
    explicit EmbedTab(ActionListType actionListType = NoActionList, QObject *parent = nullptr);

protected:
    void sendOpenRequest(const QString &url, bool actionList) override;
};
