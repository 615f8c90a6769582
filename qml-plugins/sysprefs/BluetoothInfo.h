#pragma once

#include <QObject>
#include <QString>

/// The device's board Bluetooth address, read once when the object is made.
class BluetoothInfo : public QObject {
    Q_OBJECT
    /// Lower case, or empty when the address file cannot be read.
    Q_PROPERTY(QString adapterAddress READ adapterAddress CONSTANT)

public:
    static constexpr const char *DefaultAddressFile = "/var/lib/bluetooth/board-address";

    explicit BluetoothInfo(QObject *parent = nullptr);
    BluetoothInfo(const QString &addressFile, QObject *parent);

    QString adapterAddress() const { return m_address; }

private:
    QString m_address;
};
