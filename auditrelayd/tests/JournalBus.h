#pragma once

#include "support/BusNames.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"

#include <gio/gio.h>
#include <memory>
#include <stdexcept>

namespace AuditrelaydTest {

/// A private bus that plays the system bus for the journal, with the login manager (dbusmock's
/// logind template, nobody logged in) and the platform's user manager on it.
class JournalBus {
public:
    JournalBus()
        : m_bus("auditrelayd-system")
        , m_systemEnv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address())
        , m_sessionEnv("DBUS_SESSION_BUS_ADDRESS", m_bus.address())
    {
        TestSupport::ProcessOptions options;
        options.env["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus.address();
        m_logind = std::make_unique<TestSupport::Process>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
            options);
        if (!TestSupport::waitForNameOwner(m_bus.address(), "org.freedesktop.login1"))
            throw std::runtime_error("the login manager mock did not start");
        m_users = std::make_unique<TestSupport::StandIn>("usermanager-standin", m_bus.address(),
                                                         "org.kestraneos.usermanager");
        // The code under test shares GLib's system-bus connection; it must not end the test process
        // when this bus goes away at the end.
        GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (shared) {
            g_dbus_connection_set_exit_on_close(shared, FALSE);
            g_object_unref(shared);
        }
    }

    const std::string &address() const { return m_bus.address(); }

    /// Has the login manager list the user as logged in.
    void logIn(std::uint32_t uid)
    {
        const auto result = TestSupport::Process::run(
            {"gdbus", "call", "--address", m_bus.address(), "--dest", "org.freedesktop.login1", "--object-path",
             "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.AddUser", std::to_string(uid),
             "user" + std::to_string(uid), "true"});
        if (result.exitCode != 0)
            throw std::runtime_error("logging in failed: " + result.err);
    }

private:
    TestSupport::PrivateBus m_bus;
    TestSupport::ScopedEnv m_systemEnv;
    TestSupport::ScopedEnv m_sessionEnv;
    std::unique_ptr<TestSupport::Process> m_logind;
    std::unique_ptr<TestSupport::StandIn> m_users;
};

} // namespace AuditrelaydTest
