/*
 * Stands in for the runtime manager under its real bus name, so that a controller can talk to it
 * over D-Bus. Incoming calls are handled on the connection's own event loop thread and noted as
 * short strings, while the test thread reads them and sends Terminated signals. The mutex guards
 * the list the two threads share. No process is started or ended, so a test has to announce each
 * end itself.
 */
#pragma once

#include <map>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

namespace StoreTests {

/// The runtime manager's Intents1 and Control1 on the session bus, recording the starts and
/// terminations asked of it.
class FakeRuntimeManager {
public:
    using Map = std::map<std::string, sdbus::Variant>;

    FakeRuntimeManager()
        : m_connection(sdbus::createSessionBusConnection("ru.zyl.Launchwright"))
        , m_control(sdbus::createObject(*m_connection, "/ru/zyl/Launchwright/Control1"))
        , m_intents(sdbus::createObject(*m_connection, "/ru/zyl/Launchwright/Intents1"))
    {
        m_control->registerMethod("Terminate")
            .onInterface(ControlInterface)
            .implementedAs([this](const std::string &id) {
                // Recorded before the refusal below, so a failed termination is still visible in
                // calls().
                record("Terminate " + id);
                if (id == "ru.example.stopped")
                    throw sdbus::Error("ru.zyl.Launchwright.Error.ProcessNotHandled", "not running");
            });
        m_control->registerSignal("Terminated").onInterface(ControlInterface).withParameters<std::string, Map>();
        m_control->finishRegistration();
        m_intents->registerMethod("InvokeIntent")
            .onInterface("ru.zyl.Launchwright.Intents1")
            .implementedAs([this](const std::string &intent, const Map &hints, const Map &) {
                // An intent "Start" with the preferred handler "ru.example.viewer" is kept as
                // "Start ru.example.viewer". The hint is required: at() throws when it is absent.
                record(intent + " " + hints.at("preferredHandler").get<std::string>());
                return Map{};
            });
        m_intents->finishRegistration();
        // Entered last, so that both objects are complete before the first call is dispatched.
        m_connection->enterEventLoopAsync();
    }

    // The loop stops before the members go, because the handlers use the mutex and the list, which
    // are destroyed ahead of the objects.
    ~FakeRuntimeManager() { m_connection->leaveEventLoop(); }

    void terminated(const std::string &id)
    {
        m_control->emitSignal("Terminated").onInterface(ControlInterface).withArguments(id, Map{});
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    static constexpr const char *ControlInterface = "ru.zyl.Launchwright.Control1";

    void record(const std::string &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }

    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_control;
    std::unique_ptr<sdbus::IObject> m_intents;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace StoreTests
