#pragma once

#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace TelephonyTests {

/// The device as the telephony module sees it, made once per test process (Qt keeps its first
/// system bus): a private system bus with dbusmock's oFono (modems "/ril_0" and "/ril_1", both
/// powered, SIMs present, no PIN asked) and a private session bus with Debian's dconf service.
class TelephonySession {
public:
    static TelephonySession &get();
    ~TelephonySession();

    const std::string &systemBus() const { return m_system.address(); }
    const std::string &sessionBus() const { return m_session.address(); }
    /// Runs the `dconf` tool on the session; the test fails when it does not succeed.
    std::string dconf(const std::vector<std::string> &arguments) const;
    /// Sets a property of one of the mock's modem interfaces ("org.ofono.SimManager", "Present",
    /// "false") the way oFono changes it, with its PropertyChanged.
    void setOfonoProperty(const std::string &modem, const std::string &interface, const std::string &property,
                          const std::string &gvariant) const;

private:
    TelephonySession();

    TestSupport::TempDir m_home{"telephony-session"};
    TestSupport::PrivateBus m_system{"telephony-system"};
    TestSupport::PrivateBus m_session{"telephony-session"};
    std::unique_ptr<TestSupport::Process> m_ofono;
    std::unique_ptr<TestSupport::Process> m_dconfService;
};

/// The build tree's folder of QML modules and of translation fixtures.
QString qmlModules();
QString translationFixtures();

} // namespace TelephonyTests
