#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <memory>
#include <ru.zyl.Talvor.StandIn.DeviceInfoControl_adaptor.h>
#include <ru.zyl.deviceinfo.Features_adaptor.h>
#include <ru.zyl.deviceinfo.SIM_adaptor.h>
#include <ru.zyl.deviceinfo.Storages_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

using Dictionary = std::map<std::string, sdbus::Variant>;

/// Answers every method from the configuration's "methods" in the method's own D-Bus type: numbers,
/// texts and booleans as themselves, a list of numbers for "av", an object for "a{sv}" and a list of
/// objects for "aa{sv}". An unscripted method answers the empty value of its type.
class DeviceInfoFeatures final : public sdbus::AdaptorInterfaces<ru::zyl::deviceinfo::Features_adaptor> {
public:
    static constexpr const char *ObjectPath = "/ru/zyl/deviceinfo/Features";
    DeviceInfoFeatures(const StandIn::Host &host, std::uint32_t osType, bool certified);
    ~DeviceInfoFeatures();

private:
    void getBatteryChargePercentage(sdbus::Result<uint32_t> &&result) override;
    void getDeviceModel(sdbus::Result<std::string> &&result) override;
    void getMainCameraResolution(sdbus::Result<double> &&result) override;
    void getFrontalCameraResolution(sdbus::Result<double> &&result) override;
    void getMaxCpuClockSpeed(sdbus::Result<uint32_t> &&result) override;
    void getNumberCpuCores(sdbus::Result<uint32_t> &&result) override;
    void getCpuModel(sdbus::Result<std::string> &&result) override;
    void getMaxCpuCoresClockSpeed(sdbus::Result<std::vector<sdbus::Variant>> &&result) override;
    void getOsVersion(sdbus::Result<std::string> &&result) override;
    void getRamFreeSize(sdbus::Result<uint64_t> &&result) override;
    void getRamTotalSize(sdbus::Result<uint64_t> &&result) override;
    void getScreenResolution(sdbus::Result<std::string> &&result) override;
    void getSerialNumber(sdbus::Result<std::string> &&result) override;
    void getLocale(sdbus::Result<std::string> &&result) override;
    void getLocales(sdbus::Result<std::vector<std::string>> &&result) override;
    void getTimeZone(sdbus::Result<std::string> &&result) override;
    void getFontFamilyNames(sdbus::Result<std::vector<std::string>> &&result) override;
    void getFontNames(sdbus::Result<std::vector<std::string>> &&result) override;
    void hasBluetooth(sdbus::Result<bool> &&result) override;
    void hasGNSS(sdbus::Result<bool> &&result) override;
    void hasNFC(sdbus::Result<bool> &&result) override;
    void hasWlan(sdbus::Result<bool> &&result) override;
    uint32_t osType() override { return m_osType; }
    bool isOsCertified() override { return m_certified; }

    template <typename T>
    void answer(sdbus::Result<T> &&result, const char *member);

    StandIn::ScriptedMethods m_methods;
    std::uint32_t m_osType;
    bool m_certified;
};

/// The SIM cards: "getSimCardsInfo" answers the scripted list of cards.
class DeviceInfoSim final : public sdbus::AdaptorInterfaces<ru::zyl::deviceinfo::SIM_adaptor> {
public:
    static constexpr const char *ObjectPath = "/ru/zyl/deviceinfo/SIM";
    explicit DeviceInfoSim(const StandIn::Host &host);
    ~DeviceInfoSim();
    using SIM_adaptor::emitPreferredDataTransferSimChanged;
    using SIM_adaptor::emitPreferredVoiceCallSimChanged;
    using SIM_adaptor::emitSimCardsEnabledChanged;

private:
    void getSimCardsInfo(sdbus::Result<std::vector<Dictionary>> &&result) override;

    StandIn::ScriptedMethods m_methods;
};

/// The storages: each method answers its scripted dictionary.
class DeviceInfoStorages final : public sdbus::AdaptorInterfaces<ru::zyl::deviceinfo::Storages_adaptor> {
public:
    static constexpr const char *ObjectPath = "/ru/zyl/deviceinfo/Storages";
    explicit DeviceInfoStorages(const StandIn::Host &host);
    ~DeviceInfoStorages();
    using Storages_adaptor::emitExternalStorageChanged;

private:
    void getExternalStorageInfo(sdbus::Result<Dictionary> &&result) override;
    void getInternalStorageInfo(sdbus::Result<Dictionary> &&result) override;
    void getInternalUserPartitionInfo(sdbus::Result<Dictionary> &&result) override;

    void answer(sdbus::Result<Dictionary> &&result, const char *member);

    StandIn::ScriptedMethods m_methods;
};

/// The device-information service "ru.zyl.deviceinfo" with its three objects, and on "/" the test
/// control through which a test makes it send its change signals. The configuration's "osType"
/// (a number) and "isOsCertified" (a boolean) are the two properties of the features object.
class DeviceInfoService final : public sdbus::AdaptorInterfaces<ru::zyl::Talvor::StandIn::DeviceInfoControl_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.deviceinfo";
    static constexpr const char *OsTypeKey = "osType";
    static constexpr const char *IsOsCertifiedKey = "isOsCertified";

    explicit DeviceInfoService(const StandIn::Host &host);
    ~DeviceInfoService();

private:
    void cameraEnabledChanged(const bool &enabled) override;
    void simCardsEnabledChanged() override;
    void preferredDataTransferSimChanged() override;
    void preferredVoiceCallSimChanged() override;
    void externalStorageChanged() override;

    std::unique_ptr<DeviceInfoFeatures> m_features;
    std::unique_ptr<DeviceInfoSim> m_sim;
    std::unique_ptr<DeviceInfoStorages> m_storages;
};

} // namespace Platform
