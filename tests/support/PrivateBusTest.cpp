/*
 * Starts both buses before their addresses are published and tears down in the opposite order, so
 * each ScopedEnv is gone before the bus whose address it was given.
 */
#include "support/PrivateBusTest.h"

namespace TestSupport {

void PrivateBusTest::SetUp()
{
    m_system = std::make_unique<PrivateBus>("system");
    m_session = std::make_unique<PrivateBus>("session");
    m_systemEnv = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", m_system->address());
    m_sessionEnv = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_session->address());
}

void PrivateBusTest::TearDown()
{
    m_sessionEnv.reset();
    m_systemEnv.reset();
    m_session.reset();
    m_system.reset();
}

}  // namespace TestSupport
