#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace Core {

class DBusNameWatcherPrivate;
class Timeout;

/// Waits for session-bus names to get or lose their owner, from the bus daemon's own signals.
class DBusNameWatcher : public QObject {
    Q_OBJECT
public:
    static DBusNameWatcher *instance();
    ~DBusNameWatcher() override;

    /// Runs the callback now when the name has an owner, else once it gets one while `guard` lives.
    void whenNameAppears(const QString &name, Timeout *guard, const std::function<void()> &callback);
    /// Runs the callback now when the name is known to have no owner, else once it loses its owner
    /// while `guard` lives; a null guard always runs.
    void whenNameVanishes(const QString &name, QObject *guard, const std::function<void()> &callback);
    bool hasOwner(const QString &name) const;

private:
    DBusNameWatcher();

    std::unique_ptr<DBusNameWatcherPrivate> d;
};

} // namespace Core
