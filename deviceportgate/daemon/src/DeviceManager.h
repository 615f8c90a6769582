#pragma once

#include "IDeviceListener.h"
#include "IFilterListener.h"
#include "Whitelist.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace DevicePortgate {

/// The table of live device objects, keyed by udev sys path, for all subsystems.
class DeviceManager : public IDeviceListener, public IFilterListener {
public:
    explicit DeviceManager(DaemonMutex &mutex);
    ~DeviceManager() override;

    void onDeviceEvent(const std::string &action, const std::string &key, std::unique_ptr<IDeviceBase> device) override;
    void onFilterChanged() override;
    IDeviceBase *findDevice(const std::string &key) const;

private:
    DaemonMutex &m_mutex;
    std::unordered_map<std::string, std::unique_ptr<IDeviceBase>> m_devices;
};

} // namespace DevicePortgate
