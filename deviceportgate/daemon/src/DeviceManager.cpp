/*
 * Owns the live device objects in one map that the shared daemon mutex guards. An "add" event
 * stores an object, a "remove" event takes it out and unlinks its children, and an allow-list
 * change makes the whitelisted devices recheck their holders. Lookups hand out raw pointers that
 * the map still owns.
 */
#include "DeviceManager.h"

#include "Devices.h"
#include "Log.h"

namespace DevicePortgate {

DeviceManager::DeviceManager(DaemonMutex &mutex)
    : m_mutex(mutex)
{
}

DeviceManager::~DeviceManager()
{
    // Declared outside the lock's block, so the objects are destroyed after the mutex is released.
    // The map has no defined destruction order, hence the parent links are cleared first.
    std::unordered_map<std::string, std::unique_ptr<IDeviceBase>> devices;
    {
        std::lock_guard lock(m_mutex);
        devices.swap(m_devices);
        for (auto &[key, device] : devices)
            if (device)
                device->parent = nullptr;
    }
}

void DeviceManager::onDeviceEvent(const std::string &action, const std::string &key,
                                  std::unique_ptr<IDeviceBase> device)
{
    if (action == "add") {
        logInfo("Added device: " + key);
        std::lock_guard lock(m_mutex);
        // A key already in the table keeps its first object; the new one stays in the parameter
        // and is destroyed on return.
        m_devices.try_emplace(key, std::move(device));
    } else if (action == "remove") {
        logInfo("Removed device: " + key);
        std::unique_ptr<IDeviceBase> removed;
        {
            std::lock_guard lock(m_mutex);
            const auto entry = m_devices.find(key);
            if (entry == m_devices.end())
                return;
            removed = std::move(entry->second);
            m_devices.erase(entry);
            // Children must never follow a link to a parent that is gone.
            for (auto &[other, child] : m_devices)
                if (removed && child && child->parent == removed.get())
                    child->parent = nullptr;
        }
    }
    // A device object not taken into the table (and its bus object) goes outside the lock.
}

void DeviceManager::onFilterChanged()
{
    std::lock_guard lock(m_mutex);
    for (auto &[key, device] : m_devices)
        if (auto *whitelisted = dynamic_cast<WhitelistedDevice *>(device.get()))
            whitelisted->recheckAccess();
}

IDeviceBase *DeviceManager::findDevice(const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = m_devices.find(key);
    // Null means either an unknown key or an entry stored without an object.
    return entry == m_devices.end() ? nullptr : entry->second.get();
}

} // namespace DevicePortgate
