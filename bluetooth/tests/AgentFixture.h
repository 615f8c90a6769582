#pragma once

#include "BluetoothSystemAgent.h"
#include "BluezSession.h"

#include "support/StandIn.h"

#include <QDBusPendingCall>
#include <QList>
#include <QVariantList>
#include <boost/json/array.hpp>
#include <gtest/gtest.h>
#include <memory>

namespace BluetoothTests {

/// The pairing agent as the session has it: published as "ru.talvoros.btpairer" on the session bus,
/// registered with the daemon's mock for adapter "hci0" (named "Laptop"), with the Bluetooth user
/// interface's stand-in owning "com.vinta.Bluetooth".
class AgentFixture : public testing::Test {
protected:
    static const QString Adapter;
    static const QString AdapterPath;

    void SetUp() override;
    void TearDown() override;

    /// Starts the user interface with this configuration (answers and scripts), then the agent.
    void startAgent(const std::string &uiConfig = "{}",
                    BluetoothSystemAgent::ConfirmationTimeouts timeouts = BluetoothSystemAgent::ConfirmationTimeouts{});
    /// Adds a device to "hci0" and waits until the agent's manager knows it; returns its path.
    QString addDevice(const QString &address, const QString &name);
    /// Waits until the manager sees the device's connection as given.
    void waitForConnected(const QString &address, bool connected);

    /// Calls the agent as the daemon does ("org.bluez.Agent1"), without waiting.
    QDBusPendingCall callAgent(const QString &method, const QVariantList &arguments);
    /// Waits for the call's end; returns its error name, empty on success.
    QString errorOf(QDBusPendingCall call);
    /// Calls the user interface's control, which makes the same call of the agent.
    QString ui(const QString &method, const QVariantList &arguments);

    /// The arguments of each call of this method that the user interface received.
    std::vector<boost::json::array> uiCalls(const std::string &member) const;
    /// Waits until the user interface received `count` calls of the method, and returns them.
    std::vector<boost::json::array> waitForUiCalls(const std::string &member, std::size_t count) const;

    BluezSession &m_session = BluezSession::get();
    std::unique_ptr<TestSupport::StandIn> m_ui;
    std::unique_ptr<BluetoothSystemAgent> m_agent;
    /// The session bus's object of the agent's interface, as the program has it.
    std::unique_ptr<QObject> m_object;
};

} // namespace BluetoothTests
