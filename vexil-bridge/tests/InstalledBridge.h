#pragma once

#include "BridgeWorld.h"

#include <filesystem>
#include <memory>
#include <string>
#include <support/OverlayMounts.h>
#include <support/PrivateBus.h>
#include <support/Process.h>
#include <support/TempDir.h>
#include <vector>

/// The bridge program as its socket unit starts it: systemd-socket-activate hands it
/// 127.0.0.1:8888 in a network namespace of the test's own; in a mount namespace of the test's own,
/// drivers connect on its fixed socket under /usr and applications have their desktop files in
/// /usr/share/applications. The login manager is python3-dbusmock's on a private system bus, with
/// one seat whose active session is SessionUser's. The bridge's log goes to a file.
class InstalledBridge : public testing::Test {
protected:
    static constexpr const char *DriverSocket = "/usr/share/qt5/vexil-driver/socket";
    static constexpr const char *ApplicationsDir = "/usr/share/applications";
    static constexpr quint16 Port = 8888;
    static constexpr uid_t SessionUser = 100000;

    /// Skips unless the machine gives root the namespaces; starts the bridge and has it listen.
    void SetUp() override;
    /// Shows the end of the bridge's log when the test failed.
    void TearDown() override;

    /// A test tool's connection to the command port.
    std::unique_ptr<Peer> connectTool() { return std::make_unique<Peer>(Port); }
    pid_t bridgePid() const { return m_bridge->pid(); }
    bool bridgeRuns() const { return m_bridge->running(); }
    /// What the bridge has logged so far.
    std::string log() const;
    /// Waits until the bridge has logged a line that matches `pattern` (a regular expression).
    bool waitLogged(const std::string &pattern) const;

    /// A copy of the program that only waits, named `name`, that every user may run.
    std::filesystem::path program(const std::string &name);
    /// Gives application `appName` a desktop file whose Exec line runs `exec`.
    void desktopFile(const std::string &appName, const std::string &exec) const;
    /// `argv` run by user `uid` (root included) with the driver hook preloaded: its driver announces
    /// `appName` and answers from `script` (a JSON object of action to value; none: defaults).
    /// `processName` is the name the program runs under (exec -a), its own file name by default.
    std::vector<std::string> hooked(uid_t uid, const std::filesystem::path &program, const std::string &appName,
                                    const std::string &script = {}, const std::string &processName = {});
    /// Calls `method` of the login manager's mock with gdbus's text arguments.
    void login1(const std::string &path, const std::string &method, const std::vector<std::string> &args) const;

    TestSupport::TempDir dir{"vexil-installed"};

private:
    std::string privateNetwork();

    TestSupport::OverlayMounts m_mounts;
    std::unique_ptr<TestSupport::PrivateBus> m_bus;
    std::unique_ptr<TestSupport::Process> m_logind;
    std::unique_ptr<TestSupport::Process> m_bridge;
    int m_scripts = 0;
};
