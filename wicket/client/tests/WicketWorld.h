#pragma once

#include "support/StandIn.h"

#include <QDBusConnection>
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace WicketTest {

/// What every test of the client needs once per process: a mount namespace in which a temporary
/// folder is shown at /run/wicketd (so the library meets its real socket path) and a private system
/// bus that Qt's system-bus connection keeps for the whole run. Empty when ready, else the
/// facility the machine refused. The first call decides: `moreOverlays` are further system
/// folders that the namespace lays writable overlays over, for tests that install files there.
std::string prepareWorld(const std::vector<std::filesystem::path> &moreOverlays = {});

/// Address of the private system bus.
std::string systemBusAddress();

/// A test with the daemon's stand-in serving the peer socket and the system bus.
class WicketdFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The configuration that SetUp starts the stand-in with.
    virtual std::string initialConfig() const { return "{}"; }
    /// (Re)starts the stand-in with the given JSON configuration.
    void startDaemon(const std::string &config = "{}");
    /// Calls the stand-in's control interface; fails the test on an error reply.
    void control(const QString &method, const QVariantList &arguments = {});
    /// The stand-in's calls of one member, oldest first.
    std::vector<boost::json::object> calls(const std::string &member) const;

    std::unique_ptr<TestSupport::StandIn> daemon;
    /// The stand-in's unique name, through which it is reached while it has left its bus name.
    QString daemonAddress;
};

} // namespace WicketTest
