/*
 * Keeps the set of bus names whose loss should be noticed. A name is checked with a blocking
 * question to the bus daemon before it is added, and the daemon's NameOwnerChanged signal takes it
 * out again. The mutex guards the set between the callers and the thread that delivers signals,
 * and is not held during the question to the bus.
 */
#include "DBusNameWatcher.h"

#include "common/Log.h"

#include <sdbus-c++/sdbus-c++.h>

namespace Daemon {
namespace {

constexpr const char *BusInterface = "org.freedesktop.DBus";

using Common::Log;
using Common::LogLevel;

} // namespace

DBusNameWatcher::DBusNameWatcher(sdbus::IConnection &connection)
    : m_proxy(sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus"))
{
    m_proxy->registerSignalHandler(BusInterface, "NameOwnerChanged",
                                   [this](sdbus::Signal &signal) { onNameOwnerChanged(signal); });
    m_proxy->finishRegistration();
}

DBusNameWatcher::~DBusNameWatcher()
{
    std::lock_guard lock(m_mutex);
    m_watched.clear();
}

bool DBusNameWatcher::hasOwner(const std::string &name)
{
    try {
        std::string owner;
        // The bus daemon answers with an error when nobody owns the name, so the exception is the
        // ordinary "no" here.
        m_proxy->callMethod("GetNameOwner").onInterface(BusInterface).withArguments(name).storeResultsTo(owner);
        return true;
    } catch (const sdbus::Error &) {
        Log(LogLevel::Warning) << "The dbus name " << name << " is not registered on the bus";
        return false;
    }
}

void DBusNameWatcher::watch(const std::string &name)
{
    if (!hasOwner(name))
        return;
    Log(LogLevel::Info) << "Start watching the " << name << " dbus name";
    std::lock_guard lock(m_mutex);
    m_watched.insert(name);
}

bool DBusNameWatcher::isWatched(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    return m_watched.count(name) > 0;
}

void DBusNameWatcher::onNameOwnerChanged(sdbus::Signal &signal)
{
    std::string name;
    std::string oldOwner;
    std::string newOwner;
    try {
        signal >> name >> oldOwner >> newOwner;
    } catch (const sdbus::Error &error) {
        Log(LogLevel::Warning) << "Couldn't parse the dbus name owner change signal";
        Log(LogLevel::Warning) << error.getMessage();
        return;
    }
    // A name that passes from ":1.5" to ":1.9" has a new owner and stays watched; an empty new
    // owner means it was released.
    if (!newOwner.empty())
        return;
    std::lock_guard lock(m_mutex);
    if (m_watched.erase(name) > 0)
        Log(LogLevel::Info) << "The " << name << " dbus name lost";
}

} // namespace Daemon
