#include "LoopbackPeerOwner.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <cstring>

namespace {

// An address as the kernel prints it: 8 hex digits of the IPv4 word, or 32 of the four IPv6
// words, each word in host byte order.
QHostAddress parseAddress(const QByteArray &hex)
{
    if (hex.size() == 8)
        return QHostAddress(qFromBigEndian(hex.toUInt(nullptr, 16)));
    if (hex.size() != 32)
        return {};
    Q_IPV6ADDR address;
    for (int word = 0; word < 4; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(nullptr, 16);
        std::memcpy(address.c + word * 4, &value, sizeof value);
    }
    return QHostAddress(address);
}

// IPv4 peers of a dual-stack socket show up as mapped IPv6 addresses.
QHostAddress plain(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

std::optional<uid_t> ownerIn(const QString &table, const QHostAddress &peer, quint16 peerPort, quint16 localPort)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        const QList<QByteArray> remote = fields.at(2).split(':');
        if (local.size() != 2 || remote.size() != 2)
            continue;
        if (local.at(1).toUInt(nullptr, 16) != peerPort || remote.at(1).toUInt(nullptr, 16) != localPort)
            continue;
        if (plain(parseAddress(local.at(0))) != peer)
            continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

} // namespace

namespace LoopbackPeerOwner {

std::optional<uid_t> ownerOf(const QHostAddress &peer, quint16 peerPort, quint16 localPort)
{
    const QHostAddress address = plain(peer);
    if (auto owner = ownerIn(QStringLiteral("/proc/net/tcp"), address, peerPort, localPort))
        return owner;
    return ownerIn(QStringLiteral("/proc/net/tcp6"), address, peerPort, localPort);
}

} // namespace LoopbackPeerOwner
