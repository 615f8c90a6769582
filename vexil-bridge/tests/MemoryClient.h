#pragma once

#include "ITransportClient.h"

#include <utility>

/// A connection held in memory: what the test feeds is what the server reads, what the server
/// writes collects in `written`.
class MemoryClient : public ITransportClient {
    Q_OBJECT
public:
    QByteArray incoming;
    QByteArray written;
    bool open = true;

    /// Hands `data` to the server as one read.
    void feed(const QByteArray &data)
    {
        incoming = data;
        emit readyRead(this);
    }

    qint64 bytesAvailable() override { return incoming.size(); }
    QByteArray readAll() override { return std::exchange(incoming, {}); }
    bool isOpen() override { return open; }
    bool isConnected() override { return open; }
    void close() override { open = false; }
    qint64 write(const QByteArray &data) override
    {
        written.append(data);
        return data.size();
    }
    bool flush() override { return true; }
    bool waitForBytesWritten(int) override { return true; }
    bool waitForReadyRead(int) override { return false; }
};
