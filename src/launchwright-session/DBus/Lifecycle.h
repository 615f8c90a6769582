#pragma once

#include "DBus/Context.h"

#include <QVariantMap>

namespace DBus {

/// "ru.zyl.Launchwright.Lifecycle1": an application instance asks for its state and is then told of
/// each change by a signal addressed to it alone.
class Lifecycle : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Lifecycle1")
public:
    explicit Lifecycle(QObject *parent = nullptr);

public slots:
    /// {"State": u}; registers the caller for its StateChanged signals.
    QVariantMap GetProperties();
};

} // namespace DBus
