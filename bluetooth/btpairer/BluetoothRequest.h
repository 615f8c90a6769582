#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

class BluetoothRequestProxy;

/// One pending daemon request of the pairing agent, whatever its reply type.
class BluetoothRequest : public QObject {
    Q_OBJECT

public:
    enum Kind { Pairing = 0, ServiceAuthorization = 1 };

    /// Takes ownership of the proxy.
    BluetoothRequest(BluetoothRequestProxy *proxy, int kind, const QString &address, QObject *parent = nullptr);
    ~BluetoothRequest() override;

    QString address() const { return m_address; }
    int kind() const { return m_kind; }

public slots:
    void accept(const QVariant &replyValue);
    void accept();
    void reject();
    void cancel();

private:
    std::unique_ptr<BluetoothRequestProxy> m_proxy;
    QString m_address;
    int m_kind;
};
