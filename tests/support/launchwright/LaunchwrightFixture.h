#pragma once

#include "RuntimeBuses.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/runtime/RuntimeRoot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

/// Runs the real `launchwright` on private system and session buses over a scratch root with the
/// stand-ins a launch needs; applications are lw-test-app instances (or scripts) declared by
/// desktop files under the root.
class LaunchwrightTest : public RuntimeBusTest {
protected:
    LaunchwrightTest();
    /// On the given buses instead of the process-wide ones (for fixtures that bring their own).
    LaunchwrightTest(std::string systemBus, std::string sessionBus);
    ~LaunchwrightTest() override;

    /// An unsandboxed lw-test-app with its options ("--ignore-term", "--intent=maps", ...).
    void app(const std::string &id, const std::string &options = {}, const std::string &extra = {});
    /// An unsandboxed application whose program is the shell script `body`.
    void script(const std::string &id, const std::string &body);

    /// Starts the stand-ins and the program; true once it owns its session-bus name, false when it
    /// exited before. Later entries of `environment` override the defaults.
    bool startLaunchwright(const std::vector<std::string> &environment = {});
    /// Only the program, without the stand-ins (for its failure paths).
    void spawnLaunchwright(const std::vector<std::string> &environment = {});

    /// Calls the program over `bus`.
    static QDBusMessage call(QDBusConnection bus, const QString &path, const QString &interface, const QString &method,
                             const QVariantList &arguments = {}, int timeoutMs = 5000);

    /// Starts an unsandboxed application for the test, a privileged caller; its pid.
    int startDebug(const QString &id);
    /// What a listening lw-test-app recorded in "<pid>.bus", once it holds `line`.
    std::string busRecord(int pid, const std::string &line) const;
    /// "name: message" of an error reply.
    static std::string error(const QDBusMessage &reply);
    static std::string readFile(const std::filesystem::path &path);

    /// Makes a process visible to the program's caller checks as "<root>/proc/<pid>".
    void showProcess(pid_t pid) const;
    std::string log() const;
    /// The recorded lines of an instance of lw-test-app.
    std::filesystem::path record(int pid, const char *suffix = ".rec") const;

    TestSupport::RuntimeRoot root;
    const std::filesystem::path records = root("/records");
    const std::filesystem::path logPath = root("/launchwright.log");
    std::unique_ptr<TestSupport::StandIn> helper, kestjail, glimmark;
    std::unique_ptr<TestSupport::Process> program;

private:
    std::string busAddress(bool system) const;

    std::string m_systemBus, m_sessionBus;
};
