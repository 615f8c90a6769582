/*
 * Logs each answer to a pending daemon request and passes it on to the typed proxy, which
 * completes the request.
 */
#include "BluetoothRequest.h"

#include "BluetoothRequestProxy.h"

#include <QDebug>

BluetoothRequest::BluetoothRequest(BluetoothRequestProxy *proxy, int kind, const QString &address, QObject *parent)
    : QObject(parent)
    , m_proxy(proxy)
    , m_address(address)
    , m_kind(kind)
{
}

// Defined here, where BluetoothRequestProxy is a complete type, as unique_ptr needs that to delete
// it.
BluetoothRequest::~BluetoothRequest() = default;

void BluetoothRequest::accept(const QVariant &replyValue)
{
    qDebug() << "Accept Bluetooth request from" << m_address;
    m_proxy->accept(replyValue);
}

void BluetoothRequest::accept()
{
    // The empty variant converts to the reply type's empty value, so a passkey request would be
    // answered with 0.
    accept(QVariant());
}

void BluetoothRequest::reject()
{
    qDebug() << "Reject Bluetooth request from" << m_address;
    m_proxy->reject();
}

void BluetoothRequest::cancel()
{
    qDebug() << "Cancel Bluetooth request from" << m_address;
    m_proxy->cancel();
}
