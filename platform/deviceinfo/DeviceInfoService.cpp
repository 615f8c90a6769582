/*
 * Answers D-Bus calls for device information from replies scripted in the configuration.
 * DeviceInfoService reads two settings, creates the features, SIM and storages objects on one
 * connection and then registers its own control object. A call enters an adaptor override, which
 * hands its pending result to ScriptedMethods::serve() with a function that turns the scripted
 * JSON into the method's type through scripted() and fromJson(). Signals start at the control
 * methods, which make the child objects emit them, so the children have to exist for as long as
 * the control object is registered.
 */
#include "deviceinfo/DeviceInfoService.h"

#include "standin/DBusJson.h"
#include "standin/Settings.h"

#include <boost/json/value_to.hpp>

namespace json = boost::json;

namespace Platform {

namespace {

using StandIn::ReplyType;

/// Every method of the three interfaces: each object's script reads the one "methods" object.
const std::map<std::string, ReplyType> &allMethods()
{
    // Built on the first call and then shared by the three objects. Entries marked Any, such as
    // those answering a double, a uint64 or a list of variants, get their exact type later from
    // the T of fromJson(). A name here is spelled exactly as the member string its override passes
    // on.
    static const std::map<std::string, ReplyType> methods = {
        {"getBatteryChargePercentage", ReplyType::UInt32},
        {"getDeviceModel", ReplyType::String},
        {"getMainCameraResolution", ReplyType::Any},
        {"getFrontalCameraResolution", ReplyType::Any},
        {"getMaxCpuClockSpeed", ReplyType::UInt32},
        {"getNumberCpuCores", ReplyType::UInt32},
        {"getCpuModel", ReplyType::String},
        {"getMaxCpuCoresClockSpeed", ReplyType::Any},
        {"getOsVersion", ReplyType::String},
        {"getRamFreeSize", ReplyType::Any},
        {"getRamTotalSize", ReplyType::Any},
        {"getScreenResolution", ReplyType::String},
        {"getSerialNumber", ReplyType::String},
        {"getLocale", ReplyType::String},
        {"getLocales", ReplyType::StringList},
        {"getTimeZone", ReplyType::String},
        {"getFontFamilyNames", ReplyType::StringList},
        {"getFontNames", ReplyType::StringList},
        {"hasBluetooth", ReplyType::Boolean},
        {"hasGNSS", ReplyType::Boolean},
        {"hasNFC", ReplyType::Boolean},
        {"hasWlan", ReplyType::Boolean},
        {"getSimCardsInfo", ReplyType::Any},
        {"getExternalStorageInfo", ReplyType::Dictionary},
        {"getInternalStorageInfo", ReplyType::Dictionary},
        {"getInternalUserPartitionInfo", ReplyType::Dictionary},
    };
    return methods;
}

// Chooses the conversion at compile time from the method's reply type. The JSON accessors throw
// when the value has another shape or a number does not fit, and scripted() relies on that to
// report a bad script.
template <typename T>
T fromJson(const json::value &value)
{
    if constexpr (std::is_same_v<T, std::vector<sdbus::Variant>>) {
        std::vector<sdbus::Variant> items;
        for (const auto &item : value.as_array()) {
            // Whole numbers become uint32, so [1800, 2400] gives two uint32 variants; a negative
            // one or one above 4294967295 throws. Doubles and other kinds take the type
            // toVariant() gives them.
            if (item.is_number() && !item.is_double())
                items.emplace_back(item.to_number<std::uint32_t>());
            else
                items.push_back(StandIn::toVariant(item));
        }
        return items;
    } else if constexpr (std::is_same_v<T, std::vector<Dictionary>>) {
        std::vector<Dictionary> cards;
        for (const auto &card : value.as_array())
            cards.push_back(StandIn::toDictionary(card.as_object()));
        return cards;
    } else if constexpr (std::is_same_v<T, Dictionary>) {
        return StandIn::toDictionary(value.as_object());
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::uint64_t>) {
        // The written form of the number does not matter as long as its value is kept: 4096.0
        // becomes the uint64 4096, whereas 4096.5 throws for uint64.
        return value.to_number<T>();
    } else {
        return json::value_to<T>(value);
    }
}

template <typename T>
T scripted(const StandIn::Behaviour &behaviour)
{
    // Null has to be handled first, because converting it to a text or number would throw. T{}
    // gives 0, false, an empty text or an empty container.
    if (behaviour.reply.is_null())
        return T{};
    try {
        return fromJson<T>(behaviour.reply);
    } catch (const std::exception &e) {
        // Rethrows a failed conversion as a D-Bus error that keeps the reason; a text where a
        // number is due ends here.
        throw sdbus::Error(StandIn::ScriptedMethods::FailedErrorName,
                           std::string("the scripted reply does not fit the method: ") + e.what());
    }
}

Dictionary emptyDictionary()
{
    return {};
}

} // namespace

// The adaptor base comes first because m_methods is bound to the D-Bus object that getObject()
// returns. The two property values stay unchanged for the object's life and do not come from the
// script.
DeviceInfoFeatures::DeviceInfoFeatures(const StandIn::Host &host, std::uint32_t osType, bool certified)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, allMethods())
    , m_osType(osType)
    , m_certified(certified)
{
    // Comes last, once the members are set, since calls can arrive as soon as the object is
    // registered.
    registerAdaptor();
}

DeviceInfoFeatures::~DeviceInfoFeatures()
{
    // Runs before the members are destroyed, so that no call reaches m_methods after it is gone.
    unregisterAdaptor();
}

// T is deduced from the pending result, so an override's signature alone selects the fromJson()
// branch: getRamTotalSize passes a Result<uint64_t>, hence T is uint64_t. serve() takes over the
// result, and the reply is a tuple of one value.
template <typename T>
void DeviceInfoFeatures::answer(sdbus::Result<T> &&result, const char *member)
{
    m_methods.serve(std::move(result), member, {},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(scripted<T>(behaviour)); });
}

// clang-format off
void DeviceInfoFeatures::getBatteryChargePercentage(sdbus::Result<uint32_t> &&r) { answer(std::move(r), "getBatteryChargePercentage"); }
void DeviceInfoFeatures::getDeviceModel(sdbus::Result<std::string> &&r) { answer(std::move(r), "getDeviceModel"); }
void DeviceInfoFeatures::getMainCameraResolution(sdbus::Result<double> &&r) { answer(std::move(r), "getMainCameraResolution"); }
void DeviceInfoFeatures::getFrontalCameraResolution(sdbus::Result<double> &&r) { answer(std::move(r), "getFrontalCameraResolution"); }
void DeviceInfoFeatures::getMaxCpuClockSpeed(sdbus::Result<uint32_t> &&r) { answer(std::move(r), "getMaxCpuClockSpeed"); }
void DeviceInfoFeatures::getNumberCpuCores(sdbus::Result<uint32_t> &&r) { answer(std::move(r), "getNumberCpuCores"); }
void DeviceInfoFeatures::getCpuModel(sdbus::Result<std::string> &&r) { answer(std::move(r), "getCpuModel"); }
void DeviceInfoFeatures::getMaxCpuCoresClockSpeed(sdbus::Result<std::vector<sdbus::Variant>> &&r) { answer(std::move(r), "getMaxCpuCoresClockSpeed"); }
void DeviceInfoFeatures::getOsVersion(sdbus::Result<std::string> &&r) { answer(std::move(r), "getOsVersion"); }
void DeviceInfoFeatures::getRamFreeSize(sdbus::Result<uint64_t> &&r) { answer(std::move(r), "getRamFreeSize"); }
void DeviceInfoFeatures::getRamTotalSize(sdbus::Result<uint64_t> &&r) { answer(std::move(r), "getRamTotalSize"); }
void DeviceInfoFeatures::getScreenResolution(sdbus::Result<std::string> &&r) { answer(std::move(r), "getScreenResolution"); }
void DeviceInfoFeatures::getSerialNumber(sdbus::Result<std::string> &&r) { answer(std::move(r), "getSerialNumber"); }
void DeviceInfoFeatures::getLocale(sdbus::Result<std::string> &&r) { answer(std::move(r), "getLocale"); }
void DeviceInfoFeatures::getLocales(sdbus::Result<std::vector<std::string>> &&r) { answer(std::move(r), "getLocales"); }
void DeviceInfoFeatures::getTimeZone(sdbus::Result<std::string> &&r) { answer(std::move(r), "getTimeZone"); }
void DeviceInfoFeatures::getFontFamilyNames(sdbus::Result<std::vector<std::string>> &&r) { answer(std::move(r), "getFontFamilyNames"); }
void DeviceInfoFeatures::getFontNames(sdbus::Result<std::vector<std::string>> &&r) { answer(std::move(r), "getFontNames"); }
void DeviceInfoFeatures::hasBluetooth(sdbus::Result<bool> &&r) { answer(std::move(r), "hasBluetooth"); }
void DeviceInfoFeatures::hasGNSS(sdbus::Result<bool> &&r) { answer(std::move(r), "hasGNSS"); }
void DeviceInfoFeatures::hasNFC(sdbus::Result<bool> &&r) { answer(std::move(r), "hasNFC"); }
void DeviceInfoFeatures::hasWlan(sdbus::Result<bool> &&r) { answer(std::move(r), "hasWlan"); }
// clang-format on

DeviceInfoSim::DeviceInfoSim(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, allMethods())
{
    registerAdaptor();
}

DeviceInfoSim::~DeviceInfoSim()
{
    unregisterAdaptor();
}

void DeviceInfoSim::getSimCardsInfo(sdbus::Result<std::vector<Dictionary>> &&result)
{
    m_methods.serve(std::move(result), "getSimCardsInfo", {}, [](const StandIn::Behaviour &behaviour) {
        // The tuple's one value is the whole list. A card that is not a JSON object makes the
        // conversion throw, which fails the entire reply and not just that card.
        return std::tuple(scripted<std::vector<Dictionary>>(behaviour));
    });
}

DeviceInfoStorages::DeviceInfoStorages(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, allMethods())
{
    registerAdaptor();
}

DeviceInfoStorages::~DeviceInfoStorages()
{
    unregisterAdaptor();
}

// Works as the features' answer() does, but with the type fixed, since the three methods here each
// reply with one dictionary.
void DeviceInfoStorages::answer(sdbus::Result<Dictionary> &&result, const char *member)
{
    m_methods.serve(std::move(result), member, {},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(scripted<Dictionary>(behaviour)); });
}

void DeviceInfoStorages::getExternalStorageInfo(sdbus::Result<Dictionary> &&result)
{
    answer(std::move(result), "getExternalStorageInfo");
}

void DeviceInfoStorages::getInternalStorageInfo(sdbus::Result<Dictionary> &&result)
{
    answer(std::move(result), "getInternalStorageInfo");
}

void DeviceInfoStorages::getInternalUserPartitionInfo(sdbus::Result<Dictionary> &&result)
{
    answer(std::move(result), "getInternalUserPartitionInfo");
}

DeviceInfoService::DeviceInfoService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, "/")
{
    // Either setting may be absent, which gives 0 and false. A value of the wrong kind stops
    // construction before any of the three child objects is created.
    const json::value *osType = host.settings.find(OsTypeKey);
    const json::value *certified = host.settings.find(IsOsCertifiedKey);
    if (osType && !osType->is_number())
        throw StandIn::SettingsError("'osType' must be a number");
    if (certified && !certified->is_bool())
        throw StandIn::SettingsError("'isOsCertified' must be true or false");
    // A whole value such as 4.0 gives 4, while -1 or 4.5 passes the check above and makes
    // to_number() throw.
    m_features = std::make_unique<DeviceInfoFeatures>(host, osType ? osType->to_number<std::uint32_t>() : 0,
                                                      certified && certified->get_bool());
    m_sim = std::make_unique<DeviceInfoSim>(host);
    m_storages = std::make_unique<DeviceInfoStorages>(host);
    // The control methods dereference the three pointers without a check, so registration waits
    // until they are set.
    registerAdaptor();
}

DeviceInfoService::~DeviceInfoService()
{
    // The child objects are destroyed after this body, so control calls have to be cut off first.
    unregisterAdaptor();
}

void DeviceInfoService::cameraEnabledChanged(const bool &enabled)
{
    m_features->emitCameraEnabledChanged(enabled);
}

void DeviceInfoService::simCardsEnabledChanged()
{
    // The signal carries an empty value, whatever getSimCardsInfo is scripted to answer; the two
    // SIM signals below do the same.
    m_sim->emitSimCardsEnabledChanged({});
}

void DeviceInfoService::preferredDataTransferSimChanged()
{
    m_sim->emitPreferredDataTransferSimChanged({});
}

void DeviceInfoService::preferredVoiceCallSimChanged()
{
    m_sim->emitPreferredVoiceCallSimChanged({});
}

void DeviceInfoService::externalStorageChanged()
{
    m_storages->emitExternalStorageChanged(emptyDictionary());
}

} // namespace Platform
