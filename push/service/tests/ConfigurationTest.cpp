#include "service/Configuration.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "tests/PushTestSupport.h"

#include <QFile>
#include <QStringList>
#include <QVariantMap>
#include <filesystem>
#include <gmock/gmock.h>

using System::Configuration;
using TestSupport::StandIn;

namespace {

constexpr const char *DeviceIdBusName = "org.instance_unique_device_id";
constexpr const char *DeviceId = "device-under-test";

QString qpath(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

/// Two settings roots in a temp folder and the device-identifier service on a private system bus.
class ConfigurationTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // Made after the base class is set up, because it needs the address of the private bus.
        bus = std::make_unique<PushTest::PrivateBusConnection>(systemBus().address());
    }

    void TearDown() override
    {
        // Goes in the reverse order of SetUp(), before the base class tears down what the
        // connection was made on.
        bus.reset();
        PrivateBusTest::TearDown();
    }

    std::unique_ptr<StandIn> startDeviceIdService(const std::string &config = R"({"deviceId": "device-under-test"})")
    {
        return std::make_unique<StandIn>("deviceid-standin", systemBus().address(), DeviceIdBusName, config);
    }

    Configuration configuration() const { return Configuration(qpath(defaults()), qpath(device()), bus->connection()); }

    std::filesystem::path defaults() const { return roots / "etc-xdg"; }
    std::filesystem::path device() const { return roots / "var-lib"; }

    // The folder names in this and the next helper must match defaults() and device(), or the
    // settings land where Configuration does not look.
    void writeDefaults(const std::string &content) const
    {
        roots.write(std::filesystem::path("etc-xdg") / Configuration::SettingsFile, content);
    }
    void writeDevice(const std::string &content) const
    {
        roots.write(std::filesystem::path("var-lib") / Configuration::SettingsFile, content);
    }
    std::filesystem::path deviceFile() const { return device() / Configuration::SettingsFile; }

    TestSupport::TempDir roots;
    std::unique_ptr<PushTest::PrivateBusConnection> bus;
};

} // namespace

TEST_F(ConfigurationTest, FreshInstanceGivesOutTheBuiltInDefaults)
{
    // No file is written, no service started and load() not called, so these values come from the
    // class itself.
    const QVariantMap expected{
        {"address", QString()},
        {"ip", QString()},
        {"port", 0},
        {"crlUpdateInterval", 86400u},
        {"connectionValidation", true},
        {"crlValidation", true},
        {"ocspValidation", true},
        {"hostNameValidation", QStringLiteral("relaxed")},
        {"retryAttempts", 5},
        {"protocol", 2u},
        {"credentialsId", -1},
        {"host", QString()},
        {"tokenEndpoint", QString()},
        {"clientId", QStringLiteral("pushwell-daemon")},
        {"audience", QStringList{"vrn-push-device-api-gw"}},
        {"scope", QStringList{"offline", "transport:connect", "openid"}},
        {"pushesCacheCapacity", 50},
    };
    const QVariantMap actual = configuration().toVariantMap();
    EXPECT_EQ(actual, expected);
    // QVariant compares numbers by value, so 5 equals 5u and the map comparison alone would let a
    // changed type pass; this loop pins the stored types too.
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
        EXPECT_EQ(actual.value(entry.key()).userType(), entry.value().userType()) << entry.key().toStdString();
    EXPECT_EQ(configuration().hostNameValidationLevel(), 1);
}

TEST_F(ConfigurationTest, DeviceFileWinsOverTheDefaultsKeyByKey)
{
    auto service = startDeviceIdService();
    // Each key takes a different path: `ip` and `scope` stand only here, `port` and `clientId` in
    // both files, `credentialsId` only in the device file, and `audience` in neither, so it keeps
    // its built-in value.
    writeDefaults("[Remote]\nip=push.example.org\nport=443\nconnectionValidation=false\nprotocol=3\n"
                  "[Auth]\nscope=a, b\nclientId=shipped\n");
    writeDevice("[Remote]\nport=70000\n[Auth]\nclientId=own\ncredentialsId=12\n");
    Configuration settings = configuration();

    EXPECT_TRUE(settings.loadDefault());
    EXPECT_TRUE(settings.load());
    EXPECT_EQ(settings.deviceId(), QString::fromLatin1(DeviceId));
    EXPECT_EQ(settings.address(), QStringLiteral("push.example.org"));
    // 70000 - 65536 = 4464. The shipped 443 does not come back when the device's port is out of
    // range.
    EXPECT_EQ(settings.port(), 4464) << "70000 cut to 16 bits";
    EXPECT_FALSE(settings.connectionValidation());
    EXPECT_EQ(settings.protocolVersion(), 3u);
    EXPECT_EQ(settings.clientId(), QStringLiteral("own"));
    EXPECT_EQ(settings.credentialsId(), 12);
    // QSettings reads an unquoted comma in an INI value as a list separator and drops the space
    // after it, so "a, b" arrives as two entries.
    EXPECT_EQ(settings.scope(), (QStringList{"a", "b"}));
    EXPECT_EQ(settings.audience(), QStringList{"vrn-push-device-api-gw"});
    const QVariantMap map = settings.toVariantMap();
    // The map gives the server address under two names, while the device identifier is left out of
    // it.
    EXPECT_EQ(map.value("ip"), map.value("address"));
    EXPECT_FALSE(map.contains("deviceId"));
}

TEST_F(ConfigurationTest, IsUsableOnlyWithIdentifierAddressPortAndALevelText)
{
    // Runs through all cases, so a false result comes from the file's content and not from a
    // missing identifier.
    auto service = startDeviceIdService();
    const struct {
        const char *file;
        bool usable;
        int level;
    } cases[] = {
        {"", false, 1},
        {"[Remote]\nip=h\n", false, 1},
        {"[Remote]\nport=443\n", false, 1},
        {"[Remote]\nip=h\nport=443\n", true, 1},
        {"[Remote]\nip=h\nport=443\nhostNameValidation=none\n", true, 0},
        {"[Remote]\nip=h\nport=443\nhostNameValidation=strict\n", true, 2},
        {"[Remote]\nip=h\nport=443\nhostNameValidation=Strict\n", true, 0},
        {"[Remote]\nip=h\nport=443\nhostNameValidation=\n", false, 0},
        {"[Remote]\nip=h\nport=https\n", false, 1},
    };
    int folder = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // A folder per case: QSettings keeps files it has read, and may not notice a rewrite of the same size.
        const std::string device = "var-lib-" + std::to_string(++folder);
        roots.write(std::filesystem::path(device) / Configuration::SettingsFile, c.file);
        Configuration settings(qpath(defaults()), qpath(roots / device), bus->connection());
        EXPECT_EQ(settings.load(), c.usable);
        EXPECT_EQ(settings.hostNameValidationLevel(), c.level);
    }
}

TEST_F(ConfigurationTest, AsksForTheDeviceIdentifierUntilItHasOne)
{
    // The list scripts successive calls: the first gets the error, the second has no override and
    // gets the configured identifier.
    auto service = startDeviceIdService(R"({"deviceId": "device-under-test",
        "methods": {"deviceId": [{"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "not yet"}}, {}]}})");
    writeDevice("[Remote]\nip=h\nport=443\n");
    PushTest::LogCapture log;
    Configuration settings = configuration();

    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(log.contains("warning: push.system.configuration: Failed to load device key:"));
    EXPECT_TRUE(log.contains("not yet"));
    EXPECT_TRUE(settings.load());
    EXPECT_TRUE(settings.load());
    EXPECT_EQ(settings.deviceId(), QString::fromLatin1(DeviceId));
    // Three loads make two calls: one refused, one answered, and none for the third load, which
    // already has the identifier.
    EXPECT_EQ(service->records().size(), 2u);
}

TEST_F(ConfigurationTest, WithoutTheIdentifierServiceItIsNotUsable)
{
    // Address and port are complete, so only the missing identifier can make load() false.
    writeDevice("[Remote]\nip=h\nport=443\n");
    Configuration settings = configuration();
    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(settings.deviceId().isEmpty());
}

TEST_F(ConfigurationTest, UpdateWritesKnownKeysOnlyAndNothingWhenTheLevelIsRefused)
{
    auto service = startDeviceIdService();
    // A refused level fails the whole update, so the valid port beside it is not written either.
    // Unknown keys only cause a warning: update() still returns true, and no file appears because
    // nothing is left to write. `ip` is a name for reading only; updates take `address`.
    const struct {
        const char *name;
        QVariantMap update;
        bool result;
        bool written;
        const char *warning;
    } cases[] = {
        {"a level outside the three names",
         {{"port", 443}, {"hostNameValidation", "all"}},
         false,
         false,
         "Required name validation level is not allowed"},
        {"a level in other letters",
         {{"hostNameValidation", "Strict"}},
         false,
         false,
         "Required name validation level is not allowed"},
        {"only the alias", {{"ip", "h"}}, true, false, "Unknow configuration parameter: \"ip\""},
        {"a read-only key", {{"retryAttempts", 9}}, true, false, "Unknow configuration parameter: \"retryAttempts\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PushTest::LogCapture log;
        EXPECT_EQ(configuration().update(c.update), c.result);
        // The cases share one path and none may create it, so a file written by one case would
        // also fail those after it.
        EXPECT_EQ(std::filesystem::exists(deviceFile()), c.written);
        EXPECT_TRUE(log.contains(QStringLiteral("warning: push.system.configuration: ") + c.warning))
            << log.lines().join('\n').toStdString();
    }

    // Mixes writable keys with `pushesCacheCapacity`, which is skipped without failing the others.
    EXPECT_TRUE(configuration().update({{"address", "push.example.org"},
                                        {"port", 8443},
                                        {"hostNameValidation", "strict"},
                                        {"scope", QStringList{"x", "y"}},
                                        {"credentialsId", 7},
                                        {"pushesCacheCapacity", 1}}));
    // A new object, so the values checked below must have come through the device file.
    Configuration reloaded = configuration();
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.address(), QStringLiteral("push.example.org"));
    EXPECT_EQ(reloaded.port(), 8443);
    EXPECT_EQ(reloaded.hostNameValidationLevel(), 2);
    EXPECT_EQ(reloaded.scope(), (QStringList{"x", "y"}));
    EXPECT_EQ(reloaded.credentialsId(), 7);
    // The update asked for 1, but the built-in 50 remains.
    EXPECT_EQ(reloaded.pushesCacheCapacity(), 50) << "read-only over D-Bus";
}

TEST_F(ConfigurationTest, UpdateOfAnUnwritableFileFails)
{
    // A plain file in place of the folder blocks the write even when the test runs as root, which
    // permission bits would not do.
    roots.write("var-lib", "a file where the settings folder should be");
    PushTest::LogCapture log;
    EXPECT_FALSE(configuration().update({{"port", 443}}));
    EXPECT_TRUE(log.contains("warning: push.system.configuration: Can not update configuration right now"));
}
