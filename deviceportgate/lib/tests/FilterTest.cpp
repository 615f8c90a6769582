/*
 * Checks the filter rules, the device getters and the built library without a daemon. Devices are
 * constructed by hand from small property maps, so the filter and getter tests need only the map
 * and the path. The last test inspects the library file itself with objdump and nm.
 */
#include "deviceportgate/Filter.h"
#include "deviceportgate/Usb.h"
#include "deviceportgate/UsbSerial.h"
#include "support/Process.h"

#include <gtest/gtest.h>

using namespace Talvor::Devices;

namespace {

// Builds a property map with string values only; a key given twice would keep its last value.
QVariantMap properties(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    QVariantMap result;
    for (const auto &[key, value] : entries)
        result.insert(key, QString(value));
    return result;
}

} // namespace

TEST(DeviceFilter, JoinsCriteriaByOrAndSkipsThoseADeviceHasNoPropertyFor)
{
    Usb usb("/ru/talvoros/DevicePortgate1/Usb/Device_1",
            properties({{"DeviceType", "usb"}, {"VendorID", "abcd"}, {"Serial", "SER42"}, {"Manufacturer", "Talvor"}}));
    UsbSerial port("/ru/talvoros/DevicePortgate1/Serial/Device_0",
                   properties({{"DeviceType", "usb-serial"}, {"SysPath", "ttyUSB0"}, {"VendorID", "abcd"}}));
    // With no properties at all, this device can pass only a filter without criteria.
    Usb bare("/ru/talvoros/DevicePortgate1/Usb/Device_2", {});
    struct Case {
        const char *what;
        QList<Filter::Criterion> criteria;
        bool usb, port, bare;
    };
    // The three flags are the expected answers for usb, port and bare. In "either criterion", usb
    // fails on Serial, as SER42 is not "other", but passes on Manufacturer; port has neither
    // property and is rejected.
    const Case cases[] = {
        {"no criterion", {}, true, true, true},
        {"kind", {{Filter::DeviceType, {"usb-serial"}}}, false, true, false},
        {"vendor", {{Filter::VendorId, {"abcd"}}}, true, true, false},
        {"either criterion", {{Filter::Serial, {"other"}}, {Filter::Manufacturer, {"Talvor"}}}, true, false, false},
        {"case counts", {{Filter::Serial, {"ser42"}}}, false, false, false},
        {"sysPath only", {{Filter::SysPath, {"ttyUSB0", "ttyUSB1"}}}, false, true, false},
        {"empty values", {{Filter::Product, {}}}, false, false, false},
        {"an empty list keeps earlier values",
         {{Filter::VendorId, {"abcd"}}, {Filter::VendorId, {}}},
         true,
         true,
         false},
    };
    for (const Case &c : cases) {
        Filter filter;
        filter.add(c.criteria);
        EXPECT_EQ(filter.match(&usb), c.usb) << c.what;
        EXPECT_EQ(filter.match(&port), c.port) << c.what;
        EXPECT_EQ(filter.match(&bare), c.bare) << c.what;
        // Clearing must remove the criteria themselves and not just their values, since a
        // criterion with an empty list would still reject bare.
        filter.clear();
        EXPECT_TRUE(filter.match(&bare)) << c.what << ": a cleared filter accepts everything";
    }
}

TEST(DeviceFilter, AddsValuesInOrderAndKeepsDuplicates)
{
    Filter filter;
    // Chaining works because the operator returns the filter itself. After the next line, Serial
    // holds a, a, b: later additions extend the list and do not replace it.
    filter << Filter::Criterion(Filter::Serial, {"a"}) << Filter::Criterion(Filter::Serial, {"a"});
    filter.add(Filter::Criterion(Filter::Serial, {"b"}));
    Usb a("/p", properties({{"Serial", "a"}}));
    Usb b("/p", properties({{"Serial", "b"}}));
    Usb c("/p", properties({{"Serial", "c"}}));
    EXPECT_TRUE(filter.match(&a));
    EXPECT_TRUE(filter.match(&b));
    EXPECT_FALSE(filter.match(&c));
}

TEST(DeviceProxies, AnswerFromTheirPropertiesAndOpenNothingWithoutAPath)
{
    // VendorId is misspelled on purpose: keys are case-sensitive, so vendorId() must find nothing.
    UsbSerial port("/ru/talvoros/DevicePortgate1/Serial/Device_0",
                   properties({{"SysPath", "ttyUSB0"}, {"VendorId", "abcd"}, {"ProductID", "0002"}}));
    EXPECT_EQ(port.sysPath(), "ttyUSB0");
    EXPECT_EQ(port.productId(), "0002");
    EXPECT_EQ(port.vendorId(), "") << "the daemon's key is VendorID";
    EXPECT_EQ(port.serial(), "");
    EXPECT_EQ(port.property("sysPath").toString(), "ttyUSB0");

    // Without a path there is no object to call, so the descriptor is -1 and the call yields a
    // local error reply.
    Usb pathless("", properties({{"VendorID", "abcd"}}));
    EXPECT_EQ(pathless.fileDescriptor(), -1);
    const QDBusMessage reply = pathless.call("ru.talvoros.DevicePortgate1.UsbDevice", "Open");
    EXPECT_EQ(reply.errorName(), "Internal");
    EXPECT_EQ(reply.errorMessage(), "Not enough data");
    // A missing interface is refused in the same way, even though this device has a path.
    EXPECT_EQ(port.call("", "Open").errorName(), "Internal");
}

TEST(DeviceLibrary, CarriesItsSonameAndExportsOnlyItsInterface)
{
    const auto headers = TestSupport::Process::run({"objdump", "-p", DEVICEPORTGATE_LIBRARY});
    ASSERT_EQ(headers.exitCode, 0) << headers.err;
    EXPECT_NE(headers.out.find("SONAME               libdeviceportgate.so.0"), std::string::npos) << headers.out;
    const auto symbols = TestSupport::Process::run({"nm", "-D", "-C", "--defined-only", DEVICEPORTGATE_LIBRARY});
    EXPECT_NE(symbols.out.find("Talvor::Devices::Manager::getUsbDevices()"), std::string::npos);
    EXPECT_NE(symbols.out.find("Talvor::Devices::Filter::match(Talvor::Devices::BaseDevice*)"), std::string::npos);
    // The two lookups above also show that nm produced a symbol list; on empty output this check
    // alone would pass.
    EXPECT_EQ(symbols.out.find("devicesHelper"), std::string::npos) << "the kind table stays inside";
}
