#pragma once

#include <QObject>

namespace Talvor::Location {

/// The device's global location settings, as pages see them.
class GlobalSettings : public QObject {
    Q_OBJECT

public:
    explicit GlobalSettings(QObject *parent = nullptr);
};

} // namespace Talvor::Location
