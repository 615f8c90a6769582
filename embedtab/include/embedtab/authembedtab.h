#pragma once

#include "embedtabbase.h"

/// A tab that shows an authentication page ("LoadAuthPage") and reports the URL it finished with.
class EMBEDTAB_EXPORT AuthEmbedTab : public EmbedTabBase {
    Q_OBJECT
public:
    explicit AuthEmbedTab(ActionListType actionListType = NoActionList, QObject *parent = nullptr);

Q_SIGNALS:
    /// The authentication page finished with this URL.
    void finished(const QString &resultUrl);

protected:
    void sendOpenRequest(const QString &url, bool actionList) override;
    void connectExtraSignals() override;

private Q_SLOTS:
    void onFinished(const QString &resultUrl);
};
