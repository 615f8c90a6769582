#pragma once

#include <QMutex>
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <unordered_map>

class QDBusConnection;
struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace Caller {

class CallBudget;

/// Reads a QtDBus connection of a service in Qt's place, on the thread where Qt serves that connection,
/// and lets Qt dispatch each call that its sender's budget (CallBudget) admits; a call past it is
/// answered "org.freedesktop.DBus.Error.LimitsExceeded" at once and dropped. Every change to what the
/// connection waits for is carried out on that thread: libdbus asks for them from whichever thread
/// frees a message, and Qt cannot turn a socket notifier of another thread back on, which left a paused
/// connection unread for good. It reads on while more waits, where Qt reads a few kilobytes a turn.
/// Calls that carry file descriptors are refused: no service that reads its connections so takes any.
class QtConnectionReader : public QObject {
    Q_OBJECT
public:
    /// Takes over reading `bus`; the reader lives as long as the process.
    static void install(const QDBusConnection &bus);
    ~QtConnectionReader() override;

private:
    struct Watched {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    explicit QtConnectionReader(DBusConnection *connection);

    static unsigned addWatch(DBusWatch *watch, void *data);
    static void removeWatch(DBusWatch *watch, void *data);
    static void toggleWatch(DBusWatch *watch, void *data);

    void takeOver();
    /// Brings the notifiers of `watch` in line with what libdbus wants of it, on the reader's thread.
    void follow(DBusWatch *watch);
    void apply(DBusWatch *watch);
    QSocketNotifier *notifier(int fd, QSocketNotifier::Type type, DBusWatch *watch, unsigned condition);
    /// Whether libdbus still wants `watch` handled now.
    bool wanted(DBusWatch *watch);
    void handle(DBusWatch *watch, unsigned condition);
    /// Hands Qt the messages read, each admitted call with its share of the budget.
    void dispatch();
    bool admit(DBusMessage *message);
    void refuse(DBusMessage *message, const char *error, const char *reason);

    DBusConnection *const m_connection;
    const std::shared_ptr<CallBudget> m_budget;
    /// Guards m_watches, which libdbus changes from any thread.
    QMutex m_mutex;
    std::unordered_map<DBusWatch *, Watched> m_watches;
};

} // namespace Caller
