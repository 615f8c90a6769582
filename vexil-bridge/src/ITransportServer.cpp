#include "ITransportServer.h"

#include "ITransportClient.h"
#include "LogRedaction.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

void ITransportServer::addClient(ITransportClient *client)
{
    connect(client, &ITransportClient::readyRead, this, &ITransportServer::readData);
    connect(client, &ITransportClient::disconnected, this, &ITransportServer::onDisconnected);
}

void ITransportServer::onDisconnected(ITransportClient *client)
{
    m_framers.remove(client);
    emit clientLost(client);
    // Handlers may still hold the pointer in a nested event loop; they guard it with QPointer.
    client->deleteLater();
}

void ITransportServer::readData(ITransportClient *client)
{
    qDebug() << Q_FUNC_INFO << client << client->bytesAvailable();
    MessageFramer &framer = m_framers[client];
    MessageFramer::Result framed = framer.feed(client->readAll());
    qDebug() << Q_FUNC_INFO << "Commands count:" << framed.chunks.size() + (framed.trailing.isEmpty() ? 0 : 1);
    if (framer.pendingSize() > MaxPendingBytes) {
        qWarning() << Q_FUNC_INFO << "Closing" << client << "with" << framer.pendingSize()
                   << "bytes of an unfinished message";
        framer.clear();
        client->close();
        return;
    }
    if (!framed.trailing.isEmpty())
        framed.chunks.append(framed.trailing);

    // Messages are handled inside the emission, possibly in nested event loops that may lose the
    // connection; the framer is up to date before the first one.
    const QPointer<ITransportClient> guard(client);
    for (const QByteArray &chunk : std::as_const(framed.chunks)) {
        if (!guard)
            return;
        if (chunk.trimmed().isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(chunk, &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning() << Q_FUNC_INFO << "Dropping" << chunk.size()
                       << "bytes that are no JSON message:" << error.errorString();
            continue;
        }
        qDebug() << Q_FUNC_INFO << "Command:" << LogRedaction::redacted(document).constData();
        emit commandReceived(client, chunk);
    }
}
