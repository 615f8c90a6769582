#pragma once

#include "embedtab_global.h"

#include <QObject>

/// Carries the kinds of page failure that a tab reports, readable by QML through the meta-object.
class EMBEDTAB_EXPORT LoadError : public QObject {
    Q_OBJECT
public:
    enum LoadErrorType {
        /// The tab program refused a page request or reported a failed load.
        NavigationFailed = 0,
        /// The tab program could not be started, reached or asked.
        UnknownError = 1,
    };
    Q_ENUM(LoadErrorType)

    using QObject::QObject;
};

Q_DECLARE_METATYPE(LoadError::LoadErrorType)
