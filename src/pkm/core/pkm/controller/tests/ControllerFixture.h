#pragma once

#include "foundation/Fs.h"
#include "foundation/SessionBus.h"
#include "foundation/tests/ExpectError.h"
#include "configuration/Configuration.h"
#include "controller/Controller.h"
#include "controller/DBusHookInvoker.h"
#include "controller/GlimmarkProxy.h"
#include "controller/KeptBusConnections.h"
#include "controller/LaunchwrightProxy.h"
#include "database/Registry.h"
#include "database/tests/ScratchDatabase.h"

#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/ScratchRoot.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace TestSupport {

/// What the test steps saw, in order: "<list>.run <id>" and "<list>.revert <id>".
class Journal {
public:
    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const
    {
        // The copy is made under the lock, so the caller can walk it while further entries are
        // being added.
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    /// The entries of the lists whose names start with the prefix.
    std::vector<std::string> entriesOf(const std::string &prefix) const
    {
        std::vector<std::string> result;
        // The loop walks the temporary copy, so moving strings out of it leaves the journal
        // intact. With the prefix "bind", both "bind.run ru.example.notes" and "bind.revert
        // ru.example.notes" are kept.
        for (auto &entry : entries()) {
            if (entry.starts_with(prefix))
                result.push_back(std::move(entry));
        }
        return result;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

/// A step of every list that records its calls and refuses a package when told so.
class PreExtractStep final : public Core::PKM::IPreExtractMiddleware {
public:
    explicit PreExtractStep(Journal &journal)
        : m_journal(journal)
    {
    }
    void run(const std::shared_ptr<Core::PKM::Package> &package, const Core::PKM::Parameters &) override
    {
        // Recorded before the refusal is thrown, so a refused package still shows up as a run.
        m_journal.add("preExtract.run " + package->id());
        if (refusal)
            throw *refusal;
    }
    // While set, run() throws a copy of this error; it stays in force until the test resets it.
    std::optional<Common::Error> refusal;

private:
    Journal &m_journal;
};

// Serves for several steps of the same list: the name given at construction starts the journal
// entries, so the order of the steps and of their reverts can be told apart.
class PreInstallStep final : public Core::PKM::IPreInstallMiddleware {
public:
    PreInstallStep(Journal &journal, std::string name)
        : m_journal(journal)
        , m_name(std::move(name))
    {
    }
    void run(const std::shared_ptr<Core::PKM::Package> &package, const Core::PKM::ExtractedPackage &extracted,
             const Core::PKM::Parameters &) override
    {
        m_journal.add(m_name + ".run " + package->id());
        // Stored ahead of the refusal, so a test can check what became of the directory even when
        // the step made the installation fail.
        extractedDirectory = extracted.directory();
        if (refusal)
            throw *refusal;
    }
    void revert(const std::string &id) override
    {
        m_journal.add(m_name + ".revert " + id);
        // Calling an empty std::function would throw std::bad_function_call, hence the test.
        if (onRevert)
            onRevert(id);
    }
    std::optional<Common::Error> refusal;
    std::filesystem::path extractedDirectory;
    // Lets a test look at the state of things, or throw, in the middle of a rollback; the revert
    // is already in the journal by then.
    std::function<void(const std::string &)> onRevert;

private:
    Journal &m_journal;
    std::string m_name;
};

// Works from the package record rather than the package, and journals the version as well, for
// example "postDeploy.run ru.example.notes 1.0".
class PostDeployStep final : public Core::PKM::IPostDeployMiddleware {
public:
    explicit PostDeployStep(Journal &journal)
        : m_journal(journal)
    {
    }
    void run(const Core::PKM::PackageRecord &record) override
    {
        m_journal.add("postDeploy.run " + record.at("general.id") + " " + record.at("general.version"));
    }
    void revert(const std::string &id) override { m_journal.add("postDeploy.revert " + id); }

private:
    Journal &m_journal;
};

// This step has no revert, so a rollback adds no "postUpgrade" entry to the journal.
class PostUpgradeStep final : public Core::PKM::IPostUpgradeMiddleware {
public:
    explicit PostUpgradeStep(Journal &journal)
        : m_journal(journal)
    {
    }
    void run(const std::shared_ptr<Core::PKM::Package> &package) override
    {
        m_journal.add("postUpgrade.run " + package->id() + " " + package->version());
    }

private:
    Journal &m_journal;
};

class PostRemoveStep final : public Core::PKM::IPostRemoveMiddleware {
public:
    explicit PostRemoveStep(Journal &journal)
        : m_journal(journal)
    {
    }
    void run(const Core::PKM::PackageRecord &record, const Core::PKM::Parameters &parameters) override
    {
        // The suffix shows whether the removal's parameters reached the step: "postRemove.run
        // ru.example.notes keep" when the user's data is kept, and the same without " keep"
        // otherwise.
        m_journal.add("postRemove.run " + record.at("general.id") + (parameters.keepUserData() ? " keep" : ""));
    }

private:
    Journal &m_journal;
};

/// Only the signal of removed sources matters to the controller.
class SourceSignals final : public Core::PKM::ITrustedSourcesProxy {
public:
    void addSource(const Core::PKM::PackageSource &, bool) override {}
    void bindPackageToSource(const std::string &, const std::string &) override {}
    void unbindPackageFromSource(const std::string &) override {}
    // Both policy queries answer yes, so neither can be the reason for turning a package away.
    bool missingSourceAllowed() override { return true; }
    bool webPwaSourceAllowed() override { return true; }
};

/// The package worker of the tests: posted tasks wait until the test runs them.
class TaskQueue {
public:
    // The returned function captures this queue, so the queue must outlive whoever holds the
    // function. Posting only stores the task, and nothing runs on the posting thread.
    Core::PKM::Controller::TaskPoster poster()
    {
        return [this](Core::PKM::Controller::Task task) {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            m_condition.notify_all();
        };
    }

    /// Runs the next task once one is posted; false when none comes in time.
    bool runNext(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before waiting, so a task posted earlier is taken at once, and
        // a spurious wake-up does not count as a task.
        if (!m_condition.wait_for(lock, timeout, [this] { return !m_tasks.empty(); }))
            return false;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The task runs without the lock, because it may post a follow-up task: the poster takes
        // the same non-recursive mutex and would otherwise deadlock.
        lock.unlock();
        task();
        return true;
    }

    // Reports the tasks waiting at this moment, without waiting for one to arrive.
    std::size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

    // Drops the waiting tasks unrun, as when a worker stops before reaching them.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_tasks.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // First in, first out: tasks are appended at the back and runNext() takes them from the front.
    std::deque<Core::PKM::Controller::Task> m_tasks;
};

/// A package whose content is a few text files, as a built package would extract them.
class FilesPackage final : public Core::PKM::Package {
public:
    using Files = std::map<std::filesystem::path, std::string>;

    // Architecture, source and the two trailing names are fixed whatever id is passed, so packages
    // made here differ in id, version, developer and files alone.
    FilesPackage(const std::string &id, const std::string &version, Core::PKM::PackageDeveloper developer, Files files)
        : Package(id, version, "noarch", std::move(developer), Core::PKM::PackageSource(".no.source.apps", "", {}),
                  std::string("ru.example"), std::string("notes"))
        , m_files(std::move(files))
    {
    }

    Core::PKM::ExtractedPackage extract(const std::filesystem::path &tempDirectory,
                                        const std::filesystem::path &) const override
    {
        // An output stream does not create directories, so the parents are made first:
        // "bin/ru.example.notes" needs "bin" below the temporary directory.
        for (const auto &[path, content] : m_files) {
            std::filesystem::create_directories((tempDirectory / path).parent_path());
            std::ofstream(tempDirectory / path) << content;
        }
        return {tempDirectory, id(), version(), orgname(), appname()};
    }

private:
    Files m_files;
};

/// A controller over a real package database in a scratch root, with the runtime manager, the hook
/// service and the notifier as stand-ins on private buses, test steps in every list and the package
/// worker played by the test.
class ControllerFixture : public PrivateBusTest, protected ScratchDatabase {
protected:
    static constexpr const char *Id = "ru.example.notes";

    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // The section name and the "system" bus must match the name and bus of the hook recorder
        // started below, otherwise the hook calls would not reach it.
        root.write("usr/share/pkm/hooks.d/recorder.conf",
                   "[ru.zyl.PKM.HookRecorder]\nbus=system\nevents=Install,Upgrade,Remove\n");
        runtime = startRuntimeService();
        hooks = std::make_unique<StandIn>("hook-recorder-standin", systemBus().address(), "ru.zyl.PKM.HookRecorder");
        notifications =
            std::make_unique<StandIn>("pkm-notifier-standin", sessionBus().address(), "ru.zyl.PKM.Notifier");
        launcher = std::make_unique<StandIn>("glimmark-standin", sessionBus().address(), "org.tuvomobile.glimmark");
        launchwright = std::make_unique<Core::PKM::LaunchwrightProxy>(std::chrono::milliseconds(500));
        controller = makeController();
    }

    // Everything that holds a bus connection goes before the buses.
    void TearDown() override
    {
        // The controller was given a reference to the proxy released next, so it has to be
        // destroyed before it.
        controller.reset();
        launchwright.reset();
        notifications.reset();
        launcher.reset();
        hooks.reset();
        runtime.reset();
        PrivateBusTest::TearDown();
    }

    std::unique_ptr<StandIn> startRuntimeService(const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("launchwright-system-standin", systemBus().address(), "ru.zyl.Launchwright",
                                         config);
    }

    /// Only one stand-in can own the runtime manager's name at a time.
    void restartRuntimeService(const std::string &config = "{}")
    {
        runtime.reset();
        runtime = startRuntimeService(config);
    }

    std::unique_ptr<Core::PKM::Controller> makeController() { return makeController(*launchwright); }

    // Takes the runtime manager from the caller, who must keep it alive as long as the returned
    // controller. A further controller built here shares the database, task queue, steps and
    // journals with the first, which lets a test act out a restart.
    std::unique_ptr<Core::PKM::Controller> makeController(Core::PKM::ILaunchwrightProxy &runtimeManager)
    {
        Core::PKM::Middlewares middlewares;
        middlewares.preExtract = {preExtract};
        // Two steps share this list, so a refusal by "bind" shows how the controller treats
        // "trust", which has already run.
        middlewares.preInstall = {trustSource, bindSource};
        middlewares.postDeploy = {postDeploy};
        middlewares.postUpgrade = {postUpgrade};
        middlewares.postRemove = {postRemove};
        auto made = std::make_unique<Core::PKM::Controller>(
            configuration, resolver, trustedSources, runtimeManager, glimmark, database, hookInvoker,
            Core::PKM::Notifier(sessionBuses.connector()), tasks.poster(), std::move(middlewares));
        // The signal handlers turn outcomes into text in the events journal, kept apart from the
        // steps' journal so that a test can compare either one as a plain list. They capture the
        // fixture, so the controller must not outlive it.
        made->installed.connect([this](const Core::PKM::PackageRecord &record) {
            events.add("installed " + record.at("general.id") + " " + record.at("general.version"));
        });
        made->installFailed.connect([this](const std::string &id, const Common::Error &error) {
            events.add("installFailed " + id + " " + error.what());
        });
        made->upgradePrepared.connect([this](const auto &oldRecord, const auto &newRecord) {
            events.add("upgradePrepared " + oldRecord.at("general.version") + " " + newRecord.at("general.version"));
        });
        made->prepareUpgradeFailed.connect(
            [this](const std::string &id, const std::string &version, const Common::Error &error) {
                events.add("prepareUpgradeFailed " + id + " " + version + " " + error.what());
            });
        made->upgraded.connect([this](const auto &oldRecord, const auto &newRecord) {
            events.add("upgraded " + oldRecord.at("general.version") + " " + newRecord.at("general.version"));
        });
        // The old record is ignored here; a failed upgrade to 2.0 reads "upgradeFailed 2.0"
        // followed by the error's text.
        made->upgradeFailed.connect([this](const auto &, const auto &newRecord, const Common::Error &error) {
            events.add("upgradeFailed " + newRecord.at("general.version") + " " + error.what());
        });
        made->removed.connect(
            [this](const Core::PKM::PackageRecord &record) { events.add("removed " + record.at("general.id")); });
        made->removeFailed.connect([this](const std::string &id, const Common::Error &error) {
            events.add("removeFailed " + id + " " + error.what());
        });
        return made;
    }

    // The version is written into the files, so the deployed content reveals which version is in
    // place: package("2.0") puts "2.0" into data/version and makes bin/ru.example.notes echo it.
    // Previous key ids serve tests in which the developer's key changes.
    static std::shared_ptr<Core::PKM::Package> package(const std::string &version, const std::string &id = Id,
                                                       std::vector<std::string> prevKeyIds = {})
    {
        return std::make_shared<FilesPackage>(
            id, version, Core::PKM::PackageDeveloper("KEY1", "regular", std::move(prevKeyIds)),
            FilesPackage::Files{{"bin/" + id, "#!/bin/sh\necho " + version + "\n"}, {"data/version", version}});
    }

    /// Installs quietly and forgets what the installation left in the journals.
    void installed(const std::string &version, const std::string &id = Id)
    {
        // The task queue is left alone: a task that the installation posted would still be waiting
        // afterwards.
        capturedOutput([&] { controller->install(package(version, id), Core::PKM::Parameters()); });
        journal.clear();
        events.clear();
    }

    /// Prepares an upgrade that waits for the runtime manager's answer, which the stand-in delays.
    void pendingUpgrade(const std::string &from, const std::string &to)
    {
        // The old version goes in while the runtime manager still answers promptly; the delay is
        // set up for the upgrade alone. 600000 ms is ten minutes, far beyond the ten seconds
        // runNext() waits by default, so the upgrade stays pending while the test works on it.
        installed(from);
        restartRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 600000}}})");
        capturedOutput([&] { controller->upgrade(package(to), Core::PKM::Parameters()); });
    }

    std::filesystem::path baseDirectory(const std::string &id = Id) const { return resolver.packageBaseDirectory(id); }

    // A missing file reads as an empty string, just like an empty one. Where the difference
    // matters, as with the empty state file of a removal, the file's existence has to be checked
    // separately.
    std::string read(const std::filesystem::path &path) const
    {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    /// The entries of a directory by name, sorted; empty when it does not exist.
    static std::vector<std::string> names(const std::filesystem::path &directory)
    {
        std::vector<std::string> result;
        // Iterating over a missing directory would throw.
        if (!std::filesystem::exists(directory))
            return result;
        for (const auto &entry : std::filesystem::directory_iterator(directory))
            result.push_back(entry.path().filename().string());
        // The order of directory iteration is unspecified, so sorting is what makes the result
        // comparable with a fixed list.
        std::sort(result.begin(), result.end());
        return result;
    }

    /// The registry's records, each "<event number> <package id> <key id>".
    static std::vector<std::string> registry()
    {
        std::vector<std::string> result;
        // A fresh Registry is used for each call, and the records keep the order in which it
        // delivers them.
        Core::PKM::Registry().foreachRecord([&result](const Core::PKM::RegistryRecord &record) {
            result.push_back(std::to_string(static_cast<int>(record.event())) + " " + record.packageId() + " " +
                             record.keyId());
        });
        return result;
    }

    /// The members of the calls a stand-in recorded, with their first argument.
    static std::vector<std::string> calls(const StandIn &standIn)
    {
        std::vector<std::string> result;
        for (const auto &record : standIn.records()) {
            std::string call(record.at("member").as_string());
            const auto &args = record.at("args").as_array();
            // A call whose first argument is not a string, or that has none, is listed by member
            // name alone; otherwise the result looks like "WaitForNotRunning ru.example.notes".
            if (!args.empty() && args.front().is_string())
                call += " " + std::string(args.front().as_string());
            result.push_back(call);
        }
        return result;
    }

    // Declared ahead of the steps, which keep references to it: members are initialised in this
    // order and destroyed in reverse.
    Journal journal;
    Journal events;
    // The steps are shared with the controller's lists, so a test can set a refusal on them after
    // the controller has been built.
    std::shared_ptr<PreExtractStep> preExtract = std::make_shared<PreExtractStep>(journal);
    std::shared_ptr<PreInstallStep> trustSource = std::make_shared<PreInstallStep>(journal, "trust");
    std::shared_ptr<PreInstallStep> bindSource = std::make_shared<PreInstallStep>(journal, "bind");
    std::shared_ptr<PostDeployStep> postDeploy = std::make_shared<PostDeployStep>(journal);
    std::shared_ptr<PostUpgradeStep> postUpgrade = std::make_shared<PostUpgradeStep>(journal);
    std::shared_ptr<PostRemoveStep> postRemove = std::make_shared<PostRemoveStep>(journal);
    /// As the daemon keeps them: one connection to each bus, on the private buses of the test.
    Core::PKM::KeptBusConnections sessionBuses{[] { return Common::currentUserSessionBusAddress([] { return 0u; }); },
                                               &Common::connectToUserSessionBus};
    // The word "system" is just a constant in place of an address; the connect function ignores
    // it, and the bus library finds the system bus by itself.
    Core::PKM::KeptBusConnections systemBuses{[] { return std::string("system"); },
                                              [](const std::string &) { return sdbus::createSystemBusConnection(); }};
    // Constructed before SetUp() runs, which is why it gets a connector instead of an open
    // connection.
    Core::PKM::GlimmarkProxy glimmark{sessionBuses.connector()};
    SourceSignals trustedSources;
    Core::PKM::DBusHookInvoker hookInvoker{systemBuses.connector(), sessionBuses.connector()};
    TaskQueue tasks;
    std::unique_ptr<StandIn> runtime;
    std::unique_ptr<StandIn> hooks;
    std::unique_ptr<StandIn> notifications;
    std::unique_ptr<StandIn> launcher;
    std::unique_ptr<Core::PKM::LaunchwrightProxy> launchwright;
    // Declared last, so that it is destroyed before the members it refers to even without
    // TearDown().
    std::unique_ptr<Core::PKM::Controller> controller;
};

} // namespace TestSupport
