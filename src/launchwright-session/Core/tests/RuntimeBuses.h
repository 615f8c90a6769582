#pragma once

#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

/// Private system and session buses shared by every test of this process: Qt keeps its default bus
/// connections for the life of the process, so the buses must live as long.
class RuntimeBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { buses(); }

    static const std::string &systemAddress() { return buses().system.address(); }
    static const std::string &sessionAddress() { return buses().session.address(); }

private:
    struct Buses {
        TestSupport::PrivateBus system{"system"};
        TestSupport::PrivateBus session{"session"};
        TestSupport::ScopedEnv systemEnv{"DBUS_SYSTEM_BUS_ADDRESS", system.address()};
        TestSupport::ScopedEnv sessionEnv{"DBUS_SESSION_BUS_ADDRESS", session.address()};
    };

    static Buses &buses()
    {
        static Buses instance;
        return instance;
    }
};
