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

    /// Has the login manager list the user as logged in and announce it, as logind does.
    void logIn(std::uint32_t uid)
    {
        loginManager({"org.freedesktop.DBus.Mock.AddUser", std::to_string(uid), "user" + std::to_string(uid), "true"});
        announce("UserNew", uid);
    }

    /// Has the login manager drop the user and announce it.
    void logOut(std::uint32_t uid)
    {
        loginManager({"org.freedesktop.DBus.Mock.RemoveObject", userPath(uid)});
        announce("UserRemoved", uid);
    }

    /// Makes the user manager's current user another one (it announces currentUserChanged).
    void changeCurrentUser(std::uint32_t uid)
    {
        const auto result = TestSupport::Process::run(
            {"gdbus", "call", "--address", m_bus.address(), "--dest", "org.kestraneos.usermanager", "--object-path",
             "/", "--method", "ru.zyl.Talvor.StandIn.UserManagerControl.changeCurrentUser", std::to_string(uid)});
        if (result.exitCode != 0)
            throw std::runtime_error("changing the current user failed: " + result.err);
    }

    const TestSupport::StandIn &userManager() const { return *m_users; }

    /// How often the login manager was asked `method` so far.
    std::size_t loginManagerCalls(const std::string &method) const
    {
        const auto result = TestSupport::Process::run(
            {"gdbus", "call", "--address", m_bus.address(), "--dest", "org.freedesktop.login1", "--object-path",
             "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.GetMethodCalls", method});
        if (result.exitCode != 0)
            throw std::runtime_error("reading the login manager's calls failed: " + result.err);
        std::size_t count = 0;
        for (std::size_t at = result.out.find("(uint64"); at != std::string::npos;
             at = result.out.find("(uint64", at + 1))
            ++count;
        return count;
    }

private:
    static std::string userPath(std::uint32_t uid) { return "/org/freedesktop/login1/user/" + std::to_string(uid); }

    void loginManager(std::vector<std::string> call)
    {
        std::vector<std::string> argv{"gdbus",         "call",
                                      "--address",     m_bus.address(),
                                      "--dest",        "org.freedesktop.login1",
                                      "--object-path", "/org/freedesktop/login1",
                                      "--method"};
        argv.insert(argv.end(), call.begin(), call.end());
        const auto result = TestSupport::Process::run(argv);
        if (result.exitCode != 0)
            throw std::runtime_error(call[0] + " failed: " + result.err);
    }

    void announce(const std::string &signal, std::uint32_t uid)
    {
        loginManager({"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", signal, "uo",
                      "[<uint32 " + std::to_string(uid) + ">, <objectpath '" + userPath(uid) + "'>]"});
    }

    TestSupport::PrivateBus m_bus;
    TestSupport::ScopedEnv m_systemEnv;
    TestSupport::ScopedEnv m_sessionEnv;
    std::unique_ptr<TestSupport::Process> m_logind;
    std::unique_ptr<TestSupport::StandIn> m_users;
};

} // namespace AuditrelaydTest
