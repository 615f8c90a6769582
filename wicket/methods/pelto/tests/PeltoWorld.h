#pragma once

#include "methodpelto.h"

#include "support/TempDir.h"

#include <QString>
#include <QStringList>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace PeltoTest {

constexpr uint Alice = 1000;
constexpr uint Bob = 1001;
constexpr uint ClientGroup = 1500;

/// What every test of the method needs once per process: a mount namespace whose overlays over
/// /usr, /etc, /var/lib, /srv, /home and /run hold the client's fixed folders, a private system bus,
/// and the users of the name-service view (alice 1000, bob 1001, groups "auth-factor" and "inet").
/// Empty when ready, else what the machine refused.
std::string preparePeltoWorld();
/// Writes the name-service view again, with or without the group "inet".
void writeNameService(bool withoutInet);

/// The method's log lines, every level, since the last clear.
QStringList logLines();
void clearLog();
bool logged(const QString &text);

/// The daemon services the method called, by name, oldest first.
QVariantList argumentsOf(const QString &service, int index = 0);
int countOf(const QString &service);

/// A method with the client installed as an application whose Exec runs the client's stand-in (or a
/// given command), started through the recording fake firejail at /usr/bin/firejail.
class PeltoFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Client {
        std::string config = "{}";
        std::string exec; ///< empty: the client's stand-in on the fixed socket
        std::string organization = "ru.vt_orbeline";
        std::string application = "pelto_client";
        std::string permissions;
    };
    /// Writes the client's desktop file.
    void installClient(const Client &client);
    void installClient() { installClient(Client()); }
    /// Creates the method, which reads the desktop file.
    void startMethod();

    /// The fake firejail's argument lists, one per run.
    std::vector<std::vector<std::string>> firejailRuns() const;
    /// The calls the client's stand-in recorded, oldest first.
    std::vector<boost::json::object> clientCalls() const;
    /// Waits for the n-th call of a daemon service and returns its arguments.
    QVariantList waitForService(const QString &service, int count = 1, int timeoutMs = 30000);

    std::unique_ptr<MethodPelto> method;
    // Reached by the client's user too.
    TestSupport::TempDir shared{"pelto-test"};
};

/// The socket that the client listens on.
extern const std::filesystem::path SocketPath;
/// The client's stand-in, copied where the client's user may run it whatever folder the build is in.
extern const std::filesystem::path ClientProgram;
extern const std::filesystem::path SharedDirectory;

} // namespace PeltoTest
