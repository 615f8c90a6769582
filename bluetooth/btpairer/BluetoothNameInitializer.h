#pragma once

#include <BluezQt/Types>
#include <QObject>

class MGConfItem;

/// Gives the first usable adapter without a name the device's marketed model name, once per user;
/// a dconf flag remembers that it was done. Deletes itself when there is nothing left to do.
class BluetoothNameInitializer : public QObject {
    Q_OBJECT

public:
    static constexpr const char *FlagKey = "/desktop/glimmark-vinta-home/default_bluetooth_name_set";

    BluetoothNameInitializer(const BluezQt::ManagerPtr &manager, QObject *parent = nullptr);

private:
    void adapterChanged(const BluezQt::AdapterPtr &adapter);
    bool flagSet() const;

    MGConfItem *m_flag;
};
