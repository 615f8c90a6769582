#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace DBus {

/// The bus name each registered client calls from, so that signals meant for it can be addressed to it.
class ClientRegistry : public QObject {
public:
    /// The registry of the process, created on first use and kept until it ends.
    static ClientRegistry *instance();

    /// Records or replaces the client's bus name; the entry goes when that name leaves the bus.
    void addClient(const QString &processId, const QString &busName);
    /// Empty when the client is not registered.
    QString clientName(const QString &processId) const;

private:
    ClientRegistry() = default;
    QHash<QString, QString> m_clients;
};

} // namespace DBus
