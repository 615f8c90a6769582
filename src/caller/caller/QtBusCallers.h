#pragma once

#include "caller/BusOptions.h"
#include "caller/Identity.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QDBusMessage;

namespace Caller {

/// Who calls over one QtDBus connection: each caller's identity, asked of the bus daemon
/// (GetConnectionCredentials) without waiting and kept per unique name until the name leaves the
/// bus. Kept facts are confirmed to be the same process's before each use, so a connection whose
/// process ended and left its id to another gets none.
class QtBusCallers : public QObject {
    Q_OBJECT
public:
    using Options = BusOptions;
    using Done = std::function<void(const Identity &)>;

    /// The program's one object for that connection, made with `options` when first asked for and
    /// kept until the application object goes.
    static QtBusCallers &of(const QDBusConnection &bus, const Options &options = {});

    explicit QtBusCallers(const QDBusConnection &bus, QObject *parent = nullptr);
    QtBusCallers(const QDBusConnection &bus, Options options, QObject *parent = nullptr);
    ~QtBusCallers() override;

    /// Hands `done` the identity of the caller with the unique name: at once when it is kept,
    /// otherwise on the event loop once the bus answered. Nothing runs when `context` goes first.
    void identify(const QString &name, QObject *context, Done done);
    /// The same for the sender of a message.
    void identify(const QDBusMessage &message, QObject *context, Done done);

    /// The identity, asked of the bus daemon while waiting when it is not kept: for handlers that
    /// must answer before returning. Never asks the sandbox.
    Identity identifyNow(const QString &name);

private slots:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Waiter {
        QPointer<QObject> context;
        Done done;
    };
    struct Entry {
        Identity identity;
        bool ready = false;
        bool left = false;
        QList<Waiter> waiting;
    };

    void credentialsArrived(const QString &name, const QDBusMessage &reply);
    void askSandbox(const QString &name, Identity identity);
    void complete(const QString &name, const Identity &identity);
    Identity kept(Entry &entry);

    QDBusConnection m_bus;
    const Options m_options;
    QHash<QString, Entry> m_entries;
};

} // namespace Caller
