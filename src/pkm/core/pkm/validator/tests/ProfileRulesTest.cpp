/*
 * Pins down which profile accepts which name in the rule tables of Config. The fixture builds one
 * Config for each of the eight profile values and files it under its profile name. The main test
 * then takes every row of kRules through all of them, so a row states both who must accept a name
 * and who must refuse it. Two further tests compare systemapp and pwa with regular, and feed an
 * extremely long name to the dependency tables. Tables are chosen through pointers to Config's
 * accessor functions, which lets one loop serve them all.
 */
#include "validator/Config.h"

#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using Configuration::MatchList;
using Validator::Config;
using Validator::Profile;

namespace {

using Table = const MatchList &(Config::*)() const;

// The strings have to equal what Config::profileName() returns, since they are looked up by the
// keys of m_configs. A new profile must be added here and to the loop in SetUp(), or rows using
// kAll will not cover it.
const std::set<std::string> kAll{"regular", "extended", "mdm", "antivirus", "auth", "market", "systemapp", "pwa"};
const std::set<std::string> kNone{};
// Shared by the rows for VPN, connman and the QML plugin folders. These sets must be defined
// before kRules, which copies them during initialization.
const std::set<std::string> kExtendedFamily{"extended", "auth", "mdm"};

// One name asked of one table. Profiles left out of matchingProfiles are expected to refuse the
// name, so an empty set means that nobody accepts it.
struct Rule {
    const char *tableName;
    Table table;
    std::string name;
    std::set<std::string> matchingProfiles;
};

// Expands to the first two fields of a Rule, the accessor's name for failure messages and the
// pointer to it, so the two cannot drift apart. TABLE(permissions) becomes "permissions",
// &Config::permissions.
#define TABLE(member) #member, &Config::member

// Which profiles accept a name, for the names on which the profiles differ or that sit on the
// edge of a pattern.
const Rule kRules[] = {
    // Permissions: case counts, and each profile's own additions stay its own.
    {TABLE(permissions), "Camera", kAll},
    {TABLE(permissions), "camera", kNone},
    {TABLE(permissions), "VPN", kExtendedFamily},
    {TABLE(permissions), "LogSecurityEvents", {"extended", "auth", "mdm", "antivirus"}},
    {TABLE(permissions), "AuthService", {"auth"}},
    {TABLE(permissions), "SerialNumber", {"auth"}},
    {TABLE(permissions), "UserdataWiper", {"auth"}},
    {TABLE(permissions), "AccessSecurityLog", {"mdm"}},
    {TABLE(permissions), "SetguardAdmin", {"mdm"}},
    {TABLE(permissions), "Market", {"market"}},
    {TABLE(permissions), "PwaControl", {"systemapp"}},
    {TABLE(permissions), "Keystore", {"systemapp"}},
    {TABLE(permissions), "PwaRunner", {"pwa"}},

    // Install locations.
    {TABLE(allowedPaths), "/manifest.json", kAll},
    {TABLE(allowedPaths), "/usr/bin/", kAll},
    {TABLE(allowedPaths), "/usr/bin/tool", kAll},
    {TABLE(allowedPaths), "/usr/binary", kNone},
    {TABLE(allowedPaths), "/usr/lib/qt5/qml/Foo/qmldir", kExtendedFamily},
    {TABLE(allowedPaths), "/usr/lib64/qt5/qml/Foo/qmldir", kExtendedFamily},
    {TABLE(allowedPaths), "/usr/lib32/qt5/qml/Foo/qmldir", kNone},
    {TABLE(allowedPaths), "/usr/lib64/connman/plugins-vpn/x.so", kExtendedFamily},
    {TABLE(allowedPaths), "/etc/connman/", kExtendedFamily},
    {TABLE(allowedPaths), "/etc/connman", kNone},
    {TABLE(allowedPaths), "/opt/extension/qca-plugins/p.so", kExtendedFamily},
    {TABLE(allowedPaths), "/etc/userdata-wiper/override.json", {"auth"}},
    {TABLE(allowedPaths), "/etc/userdata-wiper/other.json", kNone},
    {TABLE(allowedPaths), "/etc/av-launcher/antivirus.desktop", {"antivirus"}},
    {TABLE(allowedPaths), "/etc/av-launcher/other.desktop", kNone},
    {TABLE(allowedPaths), "/etc/trusted-sources/store.pem", {"market"}},
    {TABLE(allowedPaths), "/etc/trusted-sources/keys/store.pem", {"market"}},
    {TABLE(allowedPaths), "/etc/trusted-sources/.pem", kNone},
    {TABLE(allowedPaths), "/etc/trusted-sources/store.crt", kNone},

    // Libraries: symbol versions are accepted unless private.
    {TABLE(allowedLibraries), "libQt5Core.so.5", kAll},
    {TABLE(allowedLibraries), "libQt5Core.so.5(Qt_5)", kAll},
    {TABLE(allowedLibraries), "libQt5Core.so.5(Qt_5_PRIVATE_API)", kNone},
    {TABLE(unstableLibraries), "libQt5Core.so.5(Qt_5_PRIVATE_API)", kNone},
    {TABLE(deprecatedLibraries), "libQt5Core.so.5(Qt_5_PRIVATE_API)", kNone},
    {TABLE(allowedRequires), "libQt5Core.so.5(Qt_5_PRIVATE_API)", kNone},
    {TABLE(allowedLibraries), "libc.so.6", kAll},
    {TABLE(allowedRequires), "libc.so.6", kAll},
    {TABLE(allowedRequires), "libc.so.6(GLIBC_2.17)", kAll},
    {TABLE(allowedLibraries), "libc.so.6(GLIBC_PRIVATE)", kNone},
    {TABLE(allowedRequires), "libc.so.6(GLIBC_PRIVATE)", kNone},
    {TABLE(allowedLibraries), "libssl.so.1.1", kAll},
    {TABLE(allowedRequires), "libssl.so.1.1", kAll},
    {TABLE(allowedRequires), "libssl.so.1.1(libssl.so.1.1)", kAll},
    {TABLE(allowedRequires), "libssl.so.1.1(OPENSSL_1_1_1)", kAll},
    {TABLE(allowedRequires), "libssl.so.1.1(OPENSSL_3.0.0)", kNone},
    {TABLE(allowedRequires), "libstdc++.so.6(GLIBCXX_3.4.29)", kAll},
    {TABLE(unstableLibraries), "libpushclient.so.2", kAll},
    {TABLE(unstableLibraries), "libQt5VideoChat.so.0", kAll},
    {TABLE(unstableLibraries), "libQt5VideoChat.so.0(Qt_5)", kAll},
    {TABLE(deprecatedLibraries), "libQt5WebEngine.so.5", kAll},
    {TABLE(deprecatedLibraries), "libQt5WebEngine.so.5(Qt_5)", kAll},
    {TABLE(deprecatedLibraries), "libQt5WebEngine.so.5(Qt_5_PRIVATE_API)", kNone},
    {TABLE(allowedLibraries), "libzyllog.so.1", {"extended", "auth", "mdm", "antivirus"}},
    {TABLE(allowedLibraries), "libdbus-glib-1.so.2", {"antivirus"}},
    {TABLE(allowedLibraries), "libkeepalive-glib.so.1", {"antivirus"}},
    {TABLE(allowedLibraries), "libmarket.so.0", {"market"}},
    {TABLE(allowedLibraries), "libudev.so.1", {"auth"}},
    {TABLE(allowedLibraries), "libudev.so.1(LIBUDEV_183)(64bit)", {"auth"}},
    {TABLE(allowedLibraries), "libudev.so.1(LIBSYSTEMD_209)", kNone},
    {TABLE(allowedLibraries), "libudev.so.10", kNone},
    {TABLE(deprecatedLibraries), "libsystemd.so.0", kExtendedFamily},
    {TABLE(deprecatedLibraries), "libsystemd.so.0(LIBSYSTEMD_209)(64bit)", kExtendedFamily},
    {TABLE(deprecatedLibraries), "libsystemd.so.1", kNone},
    {TABLE(allowedLibraries), "liblocation-settings-qt5.so.0", {"mdm"}},
    {TABLE(unstableLibraries), "liblocation-settings-qt5.so.0", {"mdm"}},
    {TABLE(unstableLibraries), "libkestranemdm.so.0", {"mdm"}},
    {TABLE(unstableLibraries), "libkestranepolicy.so.0", kAll},

    // Requires entries.
    {TABLE(allowedRequires), "connman-qt5", kExtendedFamily},
    {TABLE(allowedRequires), "qt5-qtsvg", kAll},
    {TABLE(deprecatedRequires), "tuvo-qml-plugin-filemanager", kAll},
    {TABLE(unstableRequires), "talvor-controls", kAll},

    // QML imports and namespaces.
    {TABLE(allowedQmlImports), "QtQuick 2.6", kAll},
    {TABLE(allowedQmlImports), "QtQuick 2.7", kNone},
    {TABLE(unstableQmlImports), "QtQuick 2.7", kNone},
    {TABLE(deprecatedQmlImports), "QtQuick 2.7", kNone},
    {TABLE(reservedQmlNamespaces), "QtQuick 2.7", kAll},
    {TABLE(reservedQmlNamespaces), "org.kde.bluezqt", kAll},
    {TABLE(reservedQmlNamespaces), "org.example.module", kNone},
    {TABLE(unstableQmlImports), "Tuvo.FileManager 1.0", kAll},
    {TABLE(unstableQmlImports), "Kestrane.Policy 1.0", kAll},
    {TABLE(unstableQmlImports), "Kestrane.Mdm 1.0", {"mdm"}},
    {TABLE(allowedQmlImports), "Kestrane.Settings.Networking.Vpn 1.0", kExtendedFamily},
    {TABLE(deprecatedQmlImports), "Kestrane.Glimmark 1.1", kExtendedFamily},

    {TABLE(forbiddenMimeTypes), "application/x-rpm", kAll},
    {TABLE(forbiddenMimeTypes), "image/png", kNone},
};

#undef TABLE

// Builds the configurations afresh for each test. The validation root is a member, so it exists
// before SetUp() runs and is destroyed only after m_configs, which is declared below it.
class ProfileRules : public testing::Test {
protected:
    void SetUp() override
    {
        // Covers the values 0 to 7, from regular to pwa. A value outside that range would give a
        // second configuration named regular.
        for (int value = 0; value < 8; ++value) {
            const Config config{Profile(value)};
            // emplace() keeps the entry already present, so two profiles reporting the same name
            // would leave the map one short instead of replacing anything.
            m_configs.emplace(config.profileName(), config);
        }
    }

    TestSupport::ValidationRoot m_root;
    std::map<std::string, Config> m_configs;
};

// Each row is checked once per profile, eight times in all. For "VPN" in permissions, extended,
// auth and mdm must match and the other five must not, so a rule that leaks into another profile
// fails just as a lost one does.
TEST_F(ProfileRules, EachProfileAcceptsExactlyItsNames)
{
    for (const auto &rule : kRules) {
        for (const auto &[profile, config] : m_configs) {
            const bool expected = rule.matchingProfiles.contains(profile);
            // The parentheses are required, because a function call binds tighter than .* does.
            // The accessor is picked from the row, called on this profile's Config, and its
            // MatchList is asked for the name.
            EXPECT_EQ((config.*rule.table)().matches(rule.name), expected)
                << rule.tableName << " of " << profile << ": " << rule.name;
        }
    }
}

// Compares results with those of regular instead of with fixed values, so a rule given to all
// three profiles alike does not disturb the test. Permissions are left out of the tables because
// there the profiles do differ: PwaControl belongs to systemapp and PwaRunner to pwa.
TEST_F(ProfileRules, SystemAppAndPwaDifferFromRegularOnlyInTheirPermissions)
{
    // Mostly names that other profiles treat specially, such as libmarket.so.0 for market and
    // Kestrane.Mdm 1.0 for mdm; a rule wrongly shared with systemapp or pwa would show up here.
    const std::vector<std::string> probes{"libQt5Gui.so.5", "libmarket.so.0",   "/etc/connman/x",
                                          "connman-qt5",    "Kestrane.Mdm 1.0", "QtQuick 2.0"};
    // Every probe goes to every table, whether or not it is of that table's kind, which makes 2
    // profiles times 8 tables times 6 probes, 96 comparisons.
    const Table tables[] = {&Config::allowedPaths,        &Config::allowedLibraries,     &Config::unstableLibraries,
                            &Config::deprecatedLibraries, &Config::allowedRequires,      &Config::allowedQmlImports,
                            &Config::unstableQmlImports,  &Config::reservedQmlNamespaces};
    for (const char *profile : {"systemapp", "pwa"}) {
        for (const auto table : tables) {
            for (const auto &probe : probes) {
                // at() throws for an absent profile, where operator[] would try to create one.
                EXPECT_EQ((m_configs.at(profile).*table)().matches(probe),
                          (m_configs.at("regular").*table)().matches(probe))
                    << profile << ": " << probe;
            }
        }
    }
}

TEST_F(ProfileRules, OverlongDependencyIsRefusedByEveryTable)
{
    // Shaped to fit the open-ended symbol-version patterns, which is where an unbounded match
    // would recurse once per character.
    const std::string name = "libc.so.6(GLIBC_" + std::string(200 * 1024, '2') + ")";
    // The tables for required packages and for libraries, each in its allowed, unstable and
    // deprecated variant. None may match, in any profile, so an overlong name cannot slip through
    // as merely unstable or deprecated.
    const Table tables[] = {&Config::allowedRequires,   &Config::allowedLibraries,   &Config::unstableRequires,
                            &Config::unstableLibraries, &Config::deprecatedRequires, &Config::deprecatedLibraries};
    for (const auto &[profile, config] : m_configs) {
        for (const auto table : tables)
            EXPECT_FALSE((config.*table)().matches(name)) << profile;
    }
}

} // namespace
