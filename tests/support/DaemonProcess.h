#pragma once

#include "support/ViewerPackages.h"

#include "foundation/tests/ExpectError.h"
#include "configuration/Configuration.h"
#include "database/DatabasePathResolver.h"
#include "database/PathListFile.h"
#include "database/Registry.h"
#include "trustedsources/SQLiteDatabase.h"
#include "validator/tests/ValidationRoot.h"

#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <PackageSignatures/Certificate.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sdbus-c++/sdbus-c++.h>
#include <sstream>
#include <thread>

namespace TestSupport {

/// A pkm-daemon process on private buses with a scratch root that holds the test authority, the
/// platform files that validation reads and a hook file; the runtime manager, the launcher model,
/// the notifier and a hook service are stand-ins.
class DaemonProcess : public PrivateBusTest {
protected:
    using Options = std::map<std::string, sdbus::Variant>;
    using Record = std::map<std::string, std::string>;

    static constexpr const char *BusName = "ru.zyl.PKM";
    static constexpr const char *ObjectPath = "/ru/zyl/PKM";
    static constexpr const char *Interface = "ru.zyl.PKM";

    void SetUp() override
    {
        PrivateBusTest::SetUp();
        root.write("usr/share/pkm/hooks.d/recorder.conf",
                   "[ru.zyl.PKM.HookRecorder]\nbus=system\nevents=Install,Upgrade,Remove\n");
        TestPki::shared().installAuthority(root.path());
        trustTestSource();
        // The viewer's %config file brings config() dependencies, which only a device in developer
        // mode takes.
        root.setDeveloperMode("[developermode]\nvalidationEnabled=false\n");
        startRuntimeService();
        hooks = std::make_unique<StandIn>("hook-recorder-standin", systemBus().address(), "ru.zyl.PKM.HookRecorder");
        notifications =
            std::make_unique<StandIn>("pkm-notifier-standin", sessionBus().address(), "ru.zyl.PKM.Notifier");
        launcher = std::make_unique<StandIn>("glimmark-standin", sessionBus().address(), "org.tuvomobile.glimmark");
    }

    void TearDown() override
    {
        client.reset();
        daemon.reset();
        launcher.reset();
        notifications.reset();
        hooks.reset();
        runtime.reset();
        PrivateBusTest::TearDown();
    }

    /// The source that signs the test packages is trusted, as an administrator confirmed it
    /// earlier: installs need no prompt.
    void trustTestSource() const
    {
        std::filesystem::create_directories(root("/var/lib/trusted-sources"));
        const Core::Configuration configuration;
        Core::TrustedSources::SQLiteDatabase store(configuration);
        const auto source =
            PackageSignatures::Certificate::readCertificateFromFile(TestPki::shared().source().certificate.string());
        store.addSource({source.keyId(), source.subject(), {}});
    }

    /// Only one stand-in can own the runtime manager's name at a time.
    void startRuntimeService(const std::string &config = "{}")
    {
        runtime.reset();
        runtime = std::make_unique<StandIn>("launchwright-system-standin", systemBus().address(), "ru.zyl.Launchwright",
                                            config);
    }

    /// Starts the daemon (the product build unless another is named) and a client of it.
    void startDaemon(const std::string &program = PKM_DAEMON_PROGRAM, const Process::Options &options = {})
    {
        client.reset();
        daemon =
            std::make_unique<Process>(std::vector<std::string>{program}, options, logFile.string(), logFile.string());
        ASSERT_TRUE(waitForNameOwner(systemBus().address(), BusName)) << log();
        client = sdbus::createProxy(sdbus::createSystemBusConnection(), BusName, ObjectPath);
        client->uponSignal("PackageUpgraded").onInterface(Interface).call([this](const Record &record) {
            std::lock_guard lock(m_mutex);
            upgradedVersions.push_back(record.at("general.version"));
        });
        client->finishRegistration();
    }

    /// Waits for the daemon's end; its exit code.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        client.reset();
        return daemon->wait(timeout);
    }

    void install(const std::filesystem::path &package, const Options &options = {})
    {
        client->callMethod("Install")
            .onInterface(Interface)
            .withTimeout(std::chrono::seconds(120))
            .withArguments(package.string(), options);
    }

    void remove(const std::string &id, const Options &options = {})
    {
        client->callMethod("Remove")
            .onInterface(Interface)
            .withTimeout(std::chrono::seconds(120))
            .withArguments(id, options);
    }

    std::optional<Record> package(const std::string &id = kViewerId)
    {
        Record record;
        try {
            client->callMethod("GetPackage").onInterface(Interface).withArguments(id).storeResultsTo(record);
        } catch (const sdbus::Error &e) {
            EXPECT_EQ(e.getName(), "ru.zyl.PKM.Error.PackageNotExist");
            return std::nullopt;
        }
        return record;
    }

    std::vector<std::string> upgraded()
    {
        std::lock_guard lock(m_mutex);
        return upgradedVersions;
    }

    std::string log() const { return logDirectory.read("daemon.log"); }

    static std::string read(const std::filesystem::path &path)
    {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    /// What a directory holds, a path below it a line, for failure messages.
    static std::string entriesOf(const std::filesystem::path &directory)
    {
        std::string entries;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            entries += "\n  " + it->path().lexically_relative(directory).string();
        return entries;
    }

    /// The event number of the registry's last record of the package, if it has one.
    static std::optional<std::string> lastRegistryEvent(const std::string &id = kViewerId)
    {
        std::optional<std::string> lastEvent;
        Core::PKM::Registry().foreachRecord([&](const Core::PKM::RegistryRecord &line) {
            if (line.packageId() == id)
                lastEvent = std::to_string(static_cast<int>(line.event()));
        });
        return lastEvent;
    }

    /// Everything that a package operation leaves behind agrees with the database: the package is
    /// absent or installed at one version, with its mappings, no state file and no extraction is
    /// left, and the registry's last word on the package matches (unless registry is false).
    void expectConsistent(const std::optional<std::string> &version, bool registry = true)
    {
        namespace fs = std::filesystem;
        const Core::Configuration configuration;
        const Core::PKM::DatabasePathResolver resolver(configuration);
        const fs::path base = resolver.packageBaseDirectory(kViewerId);
        const auto record = package();
        ASSERT_EQ(record ? std::optional(record->at("general.version")) : std::nullopt, version) << log();
        const auto temporary = configuration.pkmTempDirectory();
        // The worker lets go of the package (and its private copy) only after the reply went out.
        EXPECT_TRUE(TestSupport::waitFor([&] { return !fs::exists(temporary) || fs::is_empty(temporary); }))
            << "left in " << temporary << ": " << entriesOf(temporary);

        const std::optional<std::string> lastEvent = lastRegistryEvent();
        const fs::path program = root("/usr/bin/ru.example.viewer");
        if (!version) {
            EXPECT_FALSE(fs::exists(base)) << "base directory left";
            EXPECT_FALSE(fs::exists(program) || fs::is_symlink(program));
            EXPECT_FALSE(fs::exists(root("/usr/share/ru.example.viewer")));
            EXPECT_FALSE(fs::exists(root("/usr/share/applications/ru.example.viewer.desktop")));
            EXPECT_TRUE(!registry || !lastEvent || lastEvent == "2") << "registry says " << *lastEvent;
            return;
        }
        std::vector<std::string> entries;
        for (const auto &entry : fs::directory_iterator(base))
            entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        const std::string versionDirectory = *version;
        EXPECT_EQ(entries, (std::vector<std::string>{versionDirectory, "current"})) << "state file or version left";
        EXPECT_EQ(fs::read_symlink(base / "current").filename(), versionDirectory);
        EXPECT_EQ(mappedVersion(root.path()), *version);
        EXPECT_TRUE(fs::is_symlink(program));
        EXPECT_EQ(fs::canonical(program), fs::canonical(base / "current" / "bin" / "ru.example.viewer"));
        EXPECT_TRUE(fs::exists(root("/usr/share/ru.example.viewer/data/readme.txt")));
        const Core::PKM::PathListFile mappings(
            resolver.packageMappingListFile(kViewerId, Core::PKM::UsingPackageDirectory::Current));
        EXPECT_FALSE(mappings.paths().empty());
        for (const auto &path : mappings.paths())
            EXPECT_TRUE(fs::exists(path)) << "mapping list names a missing path: " << path;
        EXPECT_TRUE(!registry || lastEvent == "0" || lastEvent == "1")
            << "registry says " << lastEvent.value_or("nothing");
    }

    /// Every symbolic link under the mapped system folders that points into the viewer, or that
    /// points nowhere; each must be alive and listed by the installed version.
    void expectOnlyListedLiveLinks()
    {
        namespace fs = std::filesystem;
        const Core::Configuration configuration;
        const Core::PKM::DatabasePathResolver resolver(configuration);
        const fs::path base = resolver.packageBaseDirectory(kViewerId);
        std::set<fs::path> listed;
        const fs::path list = resolver.packageMappingListFile(kViewerId, Core::PKM::UsingPackageDirectory::Current);
        if (fs::exists(list)) {
            const auto paths = Core::PKM::PathListFile(list).paths();
            listed.insert(paths.begin(), paths.end());
        }
        for (auto it = fs::recursive_directory_iterator(root("/usr")); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink())
                continue;
            const fs::path link = it->path();
            EXPECT_TRUE(fs::exists(link)) << "dangling link " << link;
            if (fs::read_symlink(link).string().starts_with(base.string())) {
                EXPECT_TRUE(listed.contains(link)) << "unlisted link " << link;
            }
        }
    }

    ValidationRoot root;
    TempDir logDirectory{"pkm-daemon-process"};
    std::filesystem::path logFile = logDirectory / "daemon.log";
    TempDir eventDirectory;
    ScopedEnv eventFile{"ZYLLOG_EVENT_FILE", (eventDirectory / "events").string()};
    std::unique_ptr<StandIn> runtime;
    std::unique_ptr<StandIn> hooks;
    std::unique_ptr<StandIn> notifications;
    std::unique_ptr<StandIn> launcher;
    std::unique_ptr<Process> daemon;
    std::unique_ptr<sdbus::IProxy> client;

private:
    std::mutex m_mutex;
    std::vector<std::string> upgradedVersions;
};

} // namespace TestSupport
