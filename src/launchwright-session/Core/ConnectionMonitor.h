#pragma once

#include <QObject>

namespace Core {

/// One internet condition's relay of the process's network monitor.
class ConnectionMonitor : public QObject {
    Q_OBJECT
public:
    explicit ConnectionMonitor(QObject *parent = nullptr);
    ~ConnectionMonitor() override;

    bool isOnline() const;
    int connectionType() const;

signals:
    void stateChanged();
};

} // namespace Core
