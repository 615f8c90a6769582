/*
 * Serves a trusted-sources object on private buses and gives tests the means to act as its
 * clients. SetUp prepares the buses, the administrators' group and the store, but nothing answers
 * until a test calls serve(). Requests then run as separate gdbus processes, under another user
 * where the caller has a setpriv command, and come back as text holding the reply or the error.
 * SignalRecorder listens through its own proxy and collects signals as lines under a lock, on
 * which waitFor() blocks.
 */
#include "tests/TrustedSourcesService.h"

#include "support/ScopedEnv.h"
#include "trustedsources/SourceWireForm.h"

#include <grp.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace TestSupport;

namespace TrustedSourcesServiceTests {
namespace {

// Spells out lists of strings and shows just the D-Bus type of other values: packages a and b give
// "{BoundPackages=[ a b ]}", a plain string gives "{BoundPackages=<s>}".
std::string describe(const Core::TrustedSources::SourceProperties &properties)
{
    std::string text = "{";
    for (const auto &[key, value] : properties) {
        text += key + "=";
        if (value.containsValueOfType<std::vector<std::string>>()) {
            text += "[";
            for (const auto &package : value.get<std::vector<std::string>>())
                text += " " + package;
            text += " ]";
        } else {
            text += "<" + value.peekValueType() + ">";
        }
    }
    return text + "}";
}

std::string describe(const std::string &signal, const Core::TrustedSources::WireSource &source)
{
    return signal + " " + source.get<0>() + " " + source.get<1>() + " " + describe(source.get<2>());
}

// gdbus writes "Error: GDBus.Error:<name>: <message>" for an error reply.
std::string outcomeOf(const ProcessResult &result)
{
    // "()\n" becomes "()". For empty output find_last_not_of gives npos, and npos + 1 wraps to 0,
    // which yields an empty string.
    if (result.exitCode == 0)
        return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
    const std::string prefix = "GDBus.Error:";
    const auto start = result.err.find(prefix);
    // Without the prefix the service sent no error reply, so the whole error output is kept to
    // explain the failure.
    if (start == std::string::npos)
        return "gdbus failed: " + result.err;
    const auto end = result.err.find('\n', start);
    // If no newline follows, end is npos and the length is far too large, which substr cuts to the
    // rest of the text.
    return result.err.substr(start + prefix.size(), end - start - prefix.size());
}

} // namespace

std::string gdbusCall(const std::string &busAddress, const Caller &caller, const std::vector<std::string> &arguments)
{
    // The setpriv words must come first, as they start the command that follows them. For root the
    // list is empty and gdbus runs directly.
    std::vector<std::string> command = caller.setpriv;
    for (const char *part :
         {"gdbus", "call", "--address", busAddress.c_str(), "--dest", BusName, "--object-path", ObjectPath})
        command.emplace_back(part);
    command.insert(command.end(), arguments.begin(), arguments.end());
    Process::Options options;
    // Longer than the ten seconds serve() grants the prompt by default, so the service can answer
    // an unanswered confirmation before gdbus is stopped.
    options.timeout = std::chrono::seconds(30);
    return outcomeOf(Process::run(command, options));
}

SignalRecorder::SignalRecorder(const std::string &address)
    : m_proxy(sdbus::createProxy(sdbus::createSessionBusConnectionWithAddress(address), BusName, ObjectPath))
{
    for (const char *signal : {"SourceAdded", "SourceRemoved", "SourceChanged"})
        m_proxy->uponSignal(signal).onInterface(Interface).call(
            [this, signal](const Core::TrustedSources::WireSource &source) { record(describe(signal, source)); });
    m_proxy->uponSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .call([this](const std::string &interface, const std::map<std::string, sdbus::Variant> &changed,
                     const std::vector<std::string> &invalidated) {
            std::string line = "PropertiesChanged " + interface;
            // get<bool>() throws for other types, so this handler fits only an interface whose
            // announced properties are booleans.
            for (const auto &[name, value] : changed)
                line += " " + name + "=" + (value.get<bool>() ? "true" : "false");
            for (const auto &name : invalidated)
                line += " invalidated " + name;
            record(line);
        });
    // Comes after the handlers, which take effect with this call.
    m_proxy->finishRegistration();
}

SignalRecorder::~SignalRecorder()
{
    // The lines, the condition variable and the mutex are declared after the proxy and so
    // destroyed before it. Without this call a late signal could reach record() when they are
    // gone.
    m_proxy->unregister();
}

std::vector<std::string> SignalRecorder::waitFor(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    // Counts from the creation of the recorder, not from the previous call: after waiting for 2,
    // the next signal needs waitFor(3).
    if (!m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_lines.size() >= count; }))
        ADD_FAILURE() << "only " << m_lines.size() << " of " << count << " signals arrived";
    return m_lines;
}

void SignalRecorder::record(std::string line)
{
    {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    m_arrived.notify_all();
}

const Caller &administrator()
{
    // The supplementary group 4 is what sets this caller apart from stranger(), and it must match
    // the id that administratorsGroupMissing() checks.
    static const Caller caller{"administrator", {"setpriv", "--reuid=65534", "--regid=65534", "--groups=4"}};
    return caller;
}

std::string administratorsGroupMissing()
{
    // getgrnam returns null when there is no such group, hence the test before gr_gid is read.
    const group *administrators = ::getgrnam("adm");
    return administrators && administrators->gr_gid == 4 ? "" : "needs the machine's group \"adm\" with the group id 4";
}

const Caller &stranger()
{
    // Clearing the groups drops those inherited from the test process, which could otherwise
    // include the administrators' group.
    static const Caller caller{"stranger", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
    return caller;
}

const Caller &root()
{
    static const Caller caller{"root", {}};
    return caller;
}

void TrustedSourcesService::SetUp()
{
    PrivateBusTest::SetUp();
    // Callers of other users must reach the socket.
    fs::permissions(systemBus().socketPath().parent_path(), fs::perms(0755));
    // Kept as a member so that the variable stays set until TearDown.
    m_administrators = std::make_unique<ScopedEnv>("PKM_ADMIN_GROUP_NAME", "adm");
    reopenStore();
}

void TrustedSourcesService::storeUnsignedPackages()
{
    store().setMissingSourceAllowed(true);
    store().addSource({".no.source.apps", "", {}});
    store().bindPackage("com.unsigned.app", ".no.source.apps");
    store().bindPackage("com.unsigned.tool", ".no.source.apps");
}

void TrustedSourcesService::reopenStore()
{
    // Closes the old database before the file is opened again, as a restart would.
    m_store.reset();
    TrustedSourcesTests::capturedLog([this] { m_store.emplace(m_file.configuration()); });
}

void TrustedSourcesService::TearDown()
{
    // The object is registered on the connection, so it goes first.
    m_object.reset();
    m_connection.reset();
    m_administrators.reset();
    PrivateBusTest::TearDown();
}

void TrustedSourcesService::serve(std::chrono::microseconds promptTimeout)
{
    // Captured by value below, because the prompter keeps the function beyond the end of serve().
    const std::string address = sessionBus().address();
    m_prompter.emplace([address] { return sdbus::createSessionBusConnectionWithAddress(address); }, promptTimeout);
    m_connection = sdbus::createSystemBusConnection(BusName);
    m_object = std::make_unique<Daemon::TrustedSources::DBusInterface>(*m_connection, ObjectPath, *m_store, *m_prompter,
                                                                       m_users);
    // Started last: the name is already taken, and calls arriving early wait until the object is
    // there to handle them.
    m_connection->enterEventLoopAsync();
}

std::unique_ptr<StandIn> TrustedSourcesService::startPrompt(const std::string &config)
{
    return std::make_unique<StandIn>("trustedsources-ui-standin", sessionBus().address(), PromptName, config);
}

std::string TrustedSourcesService::call(const Caller &caller, const std::string &method,
                                        const std::vector<std::string> &arguments)
{
    std::vector<std::string> command{"--method", std::string(Interface) + "." + method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return gdbusCall(systemBus().address(), caller, command);
}

std::string TrustedSourcesService::setProperty(const Caller &caller, const std::string &property, bool value)
{
    // Set takes a variant, which GVariant text writes in angle brackets, so true is passed as
    // "<true>".
    return gdbusCall(
        systemBus().address(), caller,
        {"--method", "org.freedesktop.DBus.Properties.Set", Interface, property, value ? "<true>" : "<false>"});
}

std::string TrustedSourcesService::getProperty(const Caller &caller, const std::string &property)
{
    // Get replies with a variant inside a tuple, so true comes back as "(<true>,)".
    return gdbusCall(systemBus().address(), caller,
                     {"--method", "org.freedesktop.DBus.Properties.Get", Interface, property});
}

} // namespace TrustedSourcesServiceTests
