#pragma once

#include "embedtab_global.h"
#include "loaderror.h"

#include <QObject>
#include <QString>

/// Whether the tab program shows its action list with the page; only ActionList turns it on.
enum ActionListType {
    NoActionList = 0,
    ActionList = 1,
};

/// The signals that every in-app tab sends to the application.
class EMBEDTAB_EXPORT IEmbedTab : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    /// The tab program began loading the URL.
    void loadStart(const QString &url);
    /// The tab program finished loading the URL.
    void loadEnd(const QString &url);
    /// A page request or load failed, or the tab program is unreachable.
    void loadError(const QString &url, LoadError::LoadErrorType error);
    /// The tab program closed the tab.
    void closed();
    /// The tab program asked to hide the application.
    void hideApp();
};
