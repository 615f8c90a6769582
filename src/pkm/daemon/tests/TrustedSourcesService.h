#pragma once

#include "TrustedSourcesDBusInterface.h"

#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "trustedsources/DBusPrompter.h"
#include "trustedsources/SQLiteDatabase.h"
#include "trustedsources/tests/FixedUserManager.h"
#include "trustedsources/tests/StoreFile.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

namespace TrustedSourcesServiceTests {

constexpr const char *BusName = "ru.zyl.PKM";
constexpr const char *ObjectPath = "/ru/zyl/PKM/TrustedSources";
constexpr const char *Interface = "ru.zyl.PKM.TrustedSources";
constexpr const char *PromptName = "ru.zyl.PKM.TrustedSourcesUI";

/// The signals of the trusted-sources object as one client sees them, in arrival order, one line
/// each: "SourceRemoved <key id> <subject> {BoundPackages=[a b]}", "PropertiesChanged
/// MissingSourceAllowed=true".
class SignalRecorder {
public:
    explicit SignalRecorder(const std::string &address);
    ~SignalRecorder();

    /// Waits until `count` signals arrived and returns them all; fails the test on time-out.
    std::vector<std::string> waitFor(std::size_t count);

private:
    void record(std::string line);

    std::unique_ptr<sdbus::IProxy> m_proxy;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_lines;
};

/// Who calls: the test process itself (root) or gdbus run by setpriv as another user.
struct Caller {
    std::string name;
    std::vector<std::string> setpriv;
};

/// The test process itself.
const Caller &root();
/// Another user, member of the group "adm", which the tests name the administrators' group.
const Caller &administrator();
/// Another user, member of no group.
const Caller &stranger();
/// Why the machine cannot run the administrator: its group "adm" is missing or has another id than
/// the administrator's 4; empty when it can.
std::string administratorsGroupMissing();

/// Calls a method on the trusted-sources object with gdbus and returns its outcome: the reply in
/// GVariant text ("()" for none), or "<error name>: <message>".
std::string gdbusCall(const std::string &busAddress, const Caller &caller, const std::vector<std::string> &arguments);

/// The trusted-sources object of a daemon, served in this process on a private system bus over a
/// store in a temporary file, the real prompter on the private session bus (where tests start the
/// confirmation prompt stand-in) and a current user whose rights the test sets.
class TrustedSourcesService : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Serves the object; until then the bus has no "ru.zyl.PKM".
    void serve(std::chrono::microseconds promptTimeout = std::chrono::seconds(10));
    /// Allows packages without a source and binds two of them to their pseudo-source.
    void storeUnsignedPackages();
    /// Opens the store file anew, as a daemon start does.
    void reopenStore();
    std::unique_ptr<TestSupport::StandIn> startPrompt(const std::string &config = "{}");

    /// Calls a method of the object with gdbus (arguments in GVariant text) and returns its
    /// outcome: "()" and the like for a reply, "<error name>: <message>" for an error.
    std::string call(const Caller &caller, const std::string &method, const std::vector<std::string> &arguments = {});
    std::string setProperty(const Caller &caller, const std::string &property, bool value);
    std::string getProperty(const Caller &caller, const std::string &property);

    Core::TrustedSources::SQLiteDatabase &store() { return *m_store; }
    const TrustedSourcesTests::StoreFile &storeFile() const { return m_file; }
    TrustedSourcesTests::FixedUserManager &users() { return m_users; }
    /// The served object's controller.
    Core::TrustedSources::Controller &controller() { return m_object->controller(); }
    Daemon::TrustedSources::DBusInterface &object() { return *m_object; }

private:
    TrustedSourcesTests::StoreFile m_file;
    std::optional<Core::TrustedSources::SQLiteDatabase> m_store;
    std::optional<Core::TrustedSources::DBusPrompter> m_prompter;
    TrustedSourcesTests::FixedUserManager m_users;
    std::unique_ptr<TestSupport::ScopedEnv> m_administrators;
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<Daemon::TrustedSources::DBusInterface> m_object;
};

} // namespace TrustedSourcesServiceTests
