#pragma once

#include "PackageRecord.h"

#include <deque>
#include <mutex>
#include <optional>
#include <ru.zyl.PKM_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace StoreTests {

/// Made before the bus object and gone after it.
struct FakePkmConnection {
    std::unique_ptr<sdbus::IConnection> connection;
};

/// The package manager's interface on the private system bus, answering as a test scripts it:
/// installs and removals wait until the test replies, and any signal can be sent, malformed ones
/// included.
class FakePkm final : private FakePkmConnection, public sdbus::AdaptorInterfaces<ru::zyl::PKM_adaptor> {
public:
    using Options = std::map<std::string, sdbus::Variant>;

    /// An install or removal that waits for its reply.
    struct Call {
        std::string method;
        std::string argument;
        sdbus::Result<> result;
    };

    explicit FakePkm(std::vector<PackageRecord> packages = {})
        : FakePkmConnection{sdbus::createSystemBusConnection("ru.zyl.PKM")}
        , AdaptorInterfaces(*connection, "/ru/zyl/PKM")
        , m_packages(std::move(packages))
    {
        registerAdaptor();
        connection->enterEventLoopAsync();
    }

    ~FakePkm()
    {
        connection->leaveEventLoop();
        unregisterAdaptor();
    }

    /// Every install or removal received so far, as "Install <path>" or "Remove <id>".
    std::vector<std::string> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    std::size_t waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.size();
    }

    /// Answers the oldest waiting call: success, or the error when a name is given.
    void reply(const std::string &errorName = {}, const std::string &message = {})
    {
        std::unique_lock lock(m_mutex);
        Call call = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        if (errorName.empty())
            call.result.returnResults();
        else
            call.result.returnError(sdbus::Error(errorName, message));
    }

    void setPackages(std::vector<PackageRecord> packages)
    {
        std::lock_guard lock(m_mutex);
        m_packages = std::move(packages);
    }

    /// From now on the package list is refused, as by a package manager in trouble.
    void refusePackageList()
    {
        std::lock_guard lock(m_mutex);
        m_refusePackageList = true;
    }

    /// The packages whose upgrade waits for their application's end.
    void setPendingUpgrades(std::set<std::string> packageIds)
    {
        std::lock_guard lock(m_mutex);
        m_pendingUpgrades = std::move(packageIds);
    }

    /// The next question about a pending upgrade is preceded by this package's PackageUpgraded,
    /// as when an upgrade completes just as the question arrives.
    void announceUpgradeBeforeNextAnswer(PackageRecord record)
    {
        std::lock_guard lock(m_mutex);
        m_upgradeBeforeAnswer = std::move(record);
    }

    /// A signal with any argument, for the ones the interface does not allow.
    template <typename Argument>
    void emitRaw(const std::string &name, const Argument &argument)
    {
        auto signal = getObject().createSignal("ru.zyl.PKM", name);
        signal << argument;
        getObject().emitSignal(signal);
    }

private:
    void Install(sdbus::Result<> &&result, std::string path, Options) override
    {
        wait("Install", std::move(path), std::move(result));
    }

    void Remove(sdbus::Result<> &&result, std::string id, Options) override
    {
        wait("Remove", std::move(id), std::move(result));
    }

    void wait(const std::string &method, std::string argument, sdbus::Result<> &&result)
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back(method + " " + argument);
        m_waiting.push_back({method, std::move(argument), std::move(result)});
    }

    PackageRecord GetPackage(const std::string &) override
    {
        throw sdbus::Error("ru.zyl.PKM.Error.PackageNotExist", "");
    }

    std::vector<PackageRecord> GetPackageList() override
    {
        std::lock_guard lock(m_mutex);
        if (m_refusePackageList)
            throw sdbus::Error("ru.zyl.PKM.Error.Internal", "The package database cannot be read");
        return m_packages;
    }

    bool CheckPackageHasPendingUpgrade(const std::string &packageId) override
    {
        std::unique_lock lock(m_mutex);
        const bool pending = m_pendingUpgrades.count(packageId) > 0;
        auto upgraded = std::exchange(m_upgradeBeforeAnswer, std::nullopt);
        lock.unlock();
        if (upgraded)
            emitPackageUpgraded(*upgraded);
        return pending;
    }

    std::mutex m_mutex;
    std::vector<PackageRecord> m_packages;
    std::vector<std::string> m_received;
    std::deque<Call> m_waiting;
    std::set<std::string> m_pendingUpgrades;
    std::optional<PackageRecord> m_upgradeBeforeAnswer;
    bool m_refusePackageList = false;
};

} // namespace StoreTests
