#include "StreamTransportClient.h"

#include <QDebug>
#include <QIODevice>
#include <algorithm>

StreamTransportClient::StreamTransportClient(QIODevice *device, QObject *parent)
    : ITransportClient(parent)
    , m_device(device)
{
    // The socket goes with its client, which the server releases once the connection is lost.
    m_device->setParent(this);
    connect(m_device, &QIODevice::readyRead, this, &StreamTransportClient::onReadyRead);
    connect(m_device, &QIODevice::bytesWritten, this, [this] {
        feed();
        emit outputDrained(this);
    });
}

StreamTransportClient::~StreamTransportClient()
{
    // Commands are handled inside the device's readyRead emission, some in nested event loops in
    // which the connection may be lost and this client released. The device goes on with that
    // emission once the handlers return, so it must outlive it: onReadyRead releases it then.
    if (m_emission->depth > 0) {
        m_device->setParent(nullptr);
        m_emission->orphan = m_device;
    }
}

qint64 StreamTransportClient::bytesAvailable()
{
    return m_device->bytesAvailable();
}

QByteArray StreamTransportClient::readAll()
{
    return m_device->readAll();
}

bool StreamTransportClient::isOpen()
{
    return m_device->isOpen();
}

void StreamTransportClient::close()
{
    m_device->close();
}

qint64 StreamTransportClient::write(const QByteArray &data)
{
    // A peer that stops reading would otherwise make the bridge hold all that is sent to it.
    if (m_outputLimit > 0 && bytesToWrite() + data.size() > m_outputLimit) {
        qWarning() << Q_FUNC_INFO << "Closing" << this << "with" << bytesToWrite()
                   << "bytes not taken by its peer, which" << data.size() << "more would take past" << m_outputLimit;
        abort();
        return -1;
    }
    if (!m_device->isOpen() || data.isEmpty())
        return m_device->isOpen() ? 0 : -1;
    m_queued.append(data);
    m_queuedBytes += data.size();
    feed();
    emit outputQueued(this);
    return data.size();
}

void StreamTransportClient::feed()
{
    while (!m_queued.isEmpty() && m_device->isOpen() && m_device->bytesToWrite() < HandedOutBytes) {
        const QByteArray &first = m_queued.first();
        const qint64 piece = std::min<qint64>(first.size() - m_handedOut, HandedOutBytes - m_device->bytesToWrite());
        const qint64 written = m_device->write(first.constData() + m_handedOut, piece);
        if (written <= 0)
            return;
        m_handedOut += written;
        m_queuedBytes -= written;
        if (m_handedOut == first.size()) {
            m_queued.removeFirst();
            m_handedOut = 0;
        }
    }
}

qint64 StreamTransportClient::bytesToWrite()
{
    return m_device->bytesToWrite() + m_queuedBytes;
}

bool StreamTransportClient::waitForBytesWritten(int msecs)
{
    return m_device->waitForBytesWritten(msecs);
}

bool StreamTransportClient::waitForReadyRead(int msecs)
{
    return m_device->waitForReadyRead(msecs);
}

void StreamTransportClient::onDisconnected()
{
    emit disconnected(this);
}

void StreamTransportClient::onConnected()
{
    emit connected(this);
}

void StreamTransportClient::onReadyRead()
{
    const std::shared_ptr<Emission> emission = m_emission;
    ++emission->depth;
    emit readyRead(this);
    // This client may be gone by now: only `emission` is still valid.
    if (--emission->depth == 0 && emission->orphan)
        emission->orphan->deleteLater();
}
