/*
 * Gives store tests a running controller and a record of what its operations reported. SetUp opens
 * the session connection, and a derived fixture or test then calls startController once the
 * services it needs are present. Operations made here carry a callback that appends to a shared
 * list from whichever thread the controller reports on. The helpers copy that list under its
 * mutex, then filter it, wait on it or build the sequence to compare with it.
 */
#pragma once

#include "Controller.h"

#include "foundation/DBusClient.h"

#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>

namespace StoreTests {

/// One status change as an operation's callback saw it.
struct StatusChange {
    std::string operationId;
    int32_t status;
    int32_t error;

    // Lets a test compare whole sequences of changes, with id, status and error all having to
    // match.
    bool operator==(const StatusChange &) const = default;
};

// Used by GoogleTest when a comparison fails. Eight characters of the id are enough to tell
// operations apart, and a shorter id is printed whole.
inline std::ostream &operator<<(std::ostream &out, const StatusChange &change)
{
    return out << "{" << change.operationId.substr(0, 8) << " " << change.status << " " << change.error << "}";
}

/// A controller on private buses with a temporary HOME; the operations it makes record every
/// status change and store finished ones, as the store's front does.
template <typename Base>
class StoreFixtureOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        session = sdbus::createSessionBusConnection();
        session->enterEventLoopAsync();
    }

    void TearDown() override
    {
        // The controller's proxies use the session connection, so it goes before the loop is
        // stopped and the connection released.
        controller.reset();
        session->leaveEventLoop();
        session.reset();
        Base::TearDown();
    }

    // Not called by SetUp, so that a derived fixture can put its fakes on the bus first or a test
    // can choose its own timeout.
    void startController(std::chrono::microseconds timeout = std::chrono::seconds(120))
    {
        controller = std::make_unique<Core::Controller>(
            sdbus::createProxy(*session, "ru.zyl.Launchwright", "/ru/zyl/Launchwright/Intents1"),
            sdbus::createProxy(*session, "ru.zyl.Launchwright", "/ru/zyl/Launchwright/Control1"), timeout);
        store = controller.get();
    }

    Core::Operation operation(int32_t type, const std::string &package, const Common::DBusClient &initiator)
    {
        Core::Operation made;
        made.setType(type);
        made.setPackageId(package);
        // Installing "ru.example.viewer" gives "/packages/ru.example.viewer.rpm", and a removal
        // has no path. No file is created there.
        made.setPackagePath(type == Core::Operation::Remove ? "" : "/packages/" + package + ".rpm");
        made.setInitiator(initiator);
        made.setCallback([this](const Core::Operation &changed) {
            {
                // The lock covers just the append and is released before the controller is called
                // below, so the store is not entered with it held.
                std::lock_guard lock(m_mutex);
                m_changes.push_back({changed.id(), changed.status(), changed.error()});
            }
            // Relies on the numeric order of the statuses: Done and whatever is numbered above it
            // count as finished.
            if (changed.status() >= Core::Operation::Done)
                store->saveCompletedOperation(changed);
        });
        return made;
    }

    Core::Operation operation(int32_t type, const std::string &package) { return operation(type, package, client); }

    std::vector<StatusChange> changes()
    {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }

    std::vector<StatusChange> changesOf(const Core::Operation &of)
    {
        std::vector<StatusChange> found;
        for (const auto &change : changes())
            if (change.operationId == of.id())
                found.push_back(change);
        return found;
    }

    // Looks at the latest change alone, so it suits a status the operation stays in. One that is
    // replaced between two polls can be missed, and changesOf shows it afterwards.
    bool waitForStatus(const Core::Operation &of, int32_t status)
    {
        return TestSupport::waitFor([&] {
            const auto seen = changesOf(of);
            return !seen.empty() && seen.back().status == status;
        });
    }

    /// The statuses (with errors) that one operation went through.
    static std::vector<StatusChange> sequence(const Core::Operation &of,
                                              const std::vector<std::pair<int32_t, int32_t>> &statuses)
    {
        // For the pairs {1, 0} and {2, 0} this gives two changes with the operation's id, ready to
        // compare with changesOf.
        std::vector<StatusChange> expected;
        for (const auto &[status, error] : statuses)
            expected.push_back({of.id(), status, error});
        return expected;
    }

    static std::vector<std::string> idsOf(const std::vector<Core::Operation> &operations)
    {
        std::vector<std::string> ids;
        for (const auto &each : operations)
            ids.push_back(each.id());
        return ids;
    }

    // Declared before homeVariable, whose initializer reads the path of this directory.
    TestSupport::TempDir home{"store-home"};
    TestSupport::ScopedEnv homeVariable{"HOME", home.path().string()};
    const Common::DBusClient client{":1.7", "/usr/bin/ru.example.store", "store-detail", "ru.example.store"};
    std::unique_ptr<sdbus::IConnection> session;
    std::unique_ptr<Core::Controller> controller;
    // The controller's callbacks may run while the unique pointer is being reset.
    Core::Controller *store = nullptr;

private:
    std::mutex m_mutex;
    std::vector<StatusChange> m_changes;
};

using StoreFixture = StoreFixtureOn<TestSupport::PrivateBusTest>;

} // namespace StoreTests
