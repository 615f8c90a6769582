#pragma once

#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <memory>

namespace TestSupport {

/// A test fixture with two private buses, one playing the system bus and one the session bus.
/// DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS point at them while a test runs.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    PrivateBus &systemBus() { return *m_system; }
    PrivateBus &sessionBus() { return *m_session; }

private:
    std::unique_ptr<PrivateBus> m_system;
    std::unique_ptr<PrivateBus> m_session;
    std::unique_ptr<ScopedEnv> m_systemEnv;
    std::unique_ptr<ScopedEnv> m_sessionEnv;
};

}  // namespace TestSupport
