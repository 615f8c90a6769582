/*
 * Finds out which process is behind a bus name over sdbus-c++ and hands the result to callbacks,
 * with one question for callers that wait on the same name. identify asks the daemon,
 * credentialsArrived reads the process and may go on to askSandbox, and complete settles the entry
 * and runs the callbacks. Replies may arrive on the connection's event loop thread while other
 * threads call in, so m_mutex guards the entries and the proxies of open sandbox questions. Calls
 * to the bus library and callbacks are made with the mutex released, and new code has to keep to
 * that.
 */
#include "caller/SdbusCallers.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>

namespace Caller {
namespace {

constexpr const char *BusService = "org.freedesktop.DBus";
constexpr const char *BusPath = "/org/freedesktop/DBus";
constexpr const char *NameLeaves =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg2=''";

template <typename Value>
std::optional<Value> valueOf(const std::map<std::string, sdbus::Variant> &map, const std::string &key)
{
    const auto found = map.find(key);
    // get throws when the variant holds another type, so a mismatch is caught here and treated
    // like a missing key.
    if (found == map.end() || !found->second.containsValueOfType<Value>())
        return std::nullopt;
    return found->second.get<Value>();
}

// What the bus daemon said of the connection, taken as the answer arrived: the connecting process
// started before the bus could answer for it.
Identity identityOf(const sdbus::Error *error, const std::map<std::string, sdbus::Variant> &map,
                    const ReadOptions &options)
{
    Credentials credentials;
    credentials.reportedAt = Credentials::bootClock();
    if (error) {
        Identity identity;
        identity.credentials = credentials;
        identity.refusal = Refusal::NoProcessId;
        identity.reason = error->getName() + ": " + error->getMessage();
        return identity;
    }
    if (const auto uid = valueOf<uint32_t>(map, "UnixUserID"))
        credentials.uid = *uid;
    if (const auto pid = valueOf<uint32_t>(map, "ProcessID"))
        credentials.pid = static_cast<pid_t>(*pid);
    if (const auto groups = valueOf<std::vector<uint32_t>>(map, "UnixGroupIDs"))
        credentials.groups = std::vector<gid_t>(groups->begin(), groups->end());
    if (const auto label = valueOf<std::vector<uint8_t>>(map, "LinuxSecurityLabel")) {
        credentials.securityLabel.assign(label->begin(), label->end());
        // The empty test comes first because back() on an empty string is undefined; a label of
        // nothing but NULs ends up empty.
        while (!credentials.securityLabel.empty() && credentials.securityLabel.back() == '\0')
            credentials.securityLabel.pop_back();
    }
    return Identity::read(credentials, options);
}

} // namespace

SdbusCallers::SdbusCallers(sdbus::IConnection &connection)
    : SdbusCallers(connection, Options{})
{
}

SdbusCallers::SdbusCallers(sdbus::IConnection &connection, Options options)
    : m_connection(connection)
    , m_options(std::move(options))
    , m_bus(sdbus::createProxy(connection, BusService, BusPath))
{
    // One match for every name that leaves, before any question, so that no leave goes unseen.
    m_leaves = m_connection.addMatch(NameLeaves, [this](sdbus::Message &message) {
        // Just the first of the signal's strings is read, as the match rule has already selected
        // the changes that matter.
        std::string name;
        message >> name;
        nameLeft(name);
    });
}

SdbusCallers::~SdbusCallers()
{
    // The subscription goes first, so that the leave handler is not left registered while the
    // members it uses are torn down.
    m_leaves.reset();
    // These locals outlive the locked block, so the proxies are destroyed with the mutex free.
    // Destroying one calls into the bus library, whose own lock the event loop may hold while it
    // waits for m_mutex.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> questions;
    std::vector<std::unique_ptr<sdbus::IProxy>> answered;
    {
        std::lock_guard lock(m_mutex);
        questions = std::move(m_questions);
        answered = std::move(m_answered);
    }
}

// For a kept name `done` runs on the calling thread before this returns, otherwise on the thread
// that handles the reply. There is no context object here, so whatever `done` refers to must live
// until then.
void SdbusCallers::identify(const std::string &name, Done done)
{
    std::unique_lock lock(m_mutex);
    Entry &entry = m_entries[name];
    if (entry.ready) {
        entry.identity = entry.identity.confirmed(m_options.read);
        // Copied under the lock: once it is released another thread may erase the entry, and
        // `done` may call back into this object.
        const Identity identity = entry.identity;
        lock.unlock();
        done(identity);
        return;
    }
    entry.waiting.push_back(std::move(done));
    // A size of 1 means that nobody has asked yet; from 2 on, a question is already out and its
    // answer serves this caller too.
    if (entry.waiting.size() > 1)
        return;
    // The bus library is not called while the table is locked: its own lock is taken in the other
    // order by the event loop that hands answers here.
    lock.unlock();
    m_bus->callMethodAsync("GetConnectionCredentials")
        .onInterface(BusService)
        .withArguments(name)
        .uponReplyInvoke(
            [this, name](const sdbus::Error *error, const std::map<std::string, sdbus::Variant> &credentials) {
                credentialsArrived(name, error, credentials);
            });
}

void SdbusCallers::identifyOwner(const std::string &wellKnownName, Done done)
{
    m_bus->callMethodAsync("GetNameOwner")
        .onInterface(BusService)
        .withArguments(wellKnownName)
        .uponReplyInvoke([this, done = std::move(done)](const sdbus::Error *error, const std::string &owner) {
            // Goes on with the owner's unique name, such as ":1.42", so entries are keyed by
            // connection and not by a name that can change hands.
            if (!error) {
                identify(owner, done);
                return;
            }
            // The failure goes straight to the callback and makes no entry, so the next call asks
            // again.
            Identity identity;
            identity.refusal = Refusal::NoProcessId;
            identity.reason = error->getName() + ": " + error->getMessage();
            done(identity);
        });
}

void SdbusCallers::credentialsArrived(const std::string &name, const sdbus::Error *error,
                                      const std::map<std::string, sdbus::Variant> &credentials)
{
    Identity identity = identityOf(error, credentials, m_options.read);
    if (m_options.askSandbox && Sandbox::isProxy(identity, m_options.sandboxProxy)) {
        // The waiters stay in the entry during this second question, so callers that come
        // meanwhile join them.
        askSandbox(name, std::move(identity));
        return;
    }
    complete(name, identity);
}

void SdbusCallers::askSandbox(const std::string &name, Identity identity)
{
    std::unique_ptr<sdbus::IProxy> created = sdbus::createProxy(m_connection, name, Sandbox::Path);
    // Ownership moves into m_questions below, so the call is made through this plain pointer.
    sdbus::IProxy *proxy = created.get();
    std::vector<std::unique_ptr<sdbus::IProxy>> answered;
    {
        std::lock_guard lock(m_mutex);
        answered = std::move(m_answered);
        // A moved-from vector is in an unspecified state; clearing it makes it surely empty.
        m_answered.clear();
        // Stored before the call is sent, since the reply handler may run on another thread at
        // once and looks for it here. A name has one open question at a time, so no live proxy is
        // replaced.
        m_questions[name] = std::move(created);
    }
    // Destroyed outside the lock, for the same lock order as in the destructor.
    answered.clear();
    // A proxy that never answers holds up nobody but its own caller, and that only this long.
    proxy->callMethodAsync(Sandbox::Method)
        .onInterface(Sandbox::Interface)
        .withTimeout(m_options.sandboxTimeout)
        .uponReplyInvoke([this, name, identity = std::move(identity)](
                             const sdbus::Error *error, const std::map<std::string, sdbus::Variant> &answer) {
            // An error or timeout leaves both empty, and withAnswer then returns the proxy's
            // identity as it was.
            std::optional<uid_t> uid;
            std::string exe;
            if (!error) {
                uid = valueOf<uint32_t>(answer, "uid");
                exe = valueOf<std::string>(answer, "exe").value_or(std::string());
            }
            {
                // The proxy is in its own handler: it goes with the next question or the object.
                std::lock_guard lock(m_mutex);
                if (auto found = m_questions.find(name); found != m_questions.end()) {
                    m_answered.push_back(std::move(found->second));
                    m_questions.erase(found);
                }
            }
            // complete locks m_mutex itself, so the block above has to end first.
            complete(name, Sandbox::withAnswer(identity, uid, exe));
        });
}

void SdbusCallers::complete(const std::string &name, const Identity &identity)
{
    std::vector<Done> waiting;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(name);
        if (found == m_entries.end())
            return;
        // Taken out under the lock and run after it, so that a callback can call identify without
        // blocking on the mutex. If the name left meanwhile, its waiters are still answered and
        // just the entry goes.
        waiting = std::exchange(found->second.waiting, {});
        // A failed question is asked again next time; a connection that left is forgotten.
        if (!found->second.left && identity.credentials.pid > 0) {
            found->second.identity = identity;
            found->second.ready = true;
        } else {
            m_entries.erase(found);
        }
    }
    for (const Done &done : waiting)
        done(identity);
}

Identity SdbusCallers::identifyNow(const std::string &name)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_entries.find(name); found != m_entries.end() && found->second.ready) {
            found->second.identity = found->second.identity.confirmed(m_options.read);
            return found->second.identity;
        }
    }
    // Asked with the mutex free, as the reply may take a while and the event loop needs the mutex
    // to handle others.
    std::map<std::string, sdbus::Variant> credentials;
    Identity identity;
    try {
        m_bus->callMethod("GetConnectionCredentials")
            .onInterface(BusService)
            .withArguments(name)
            .storeResultsTo(credentials);
        identity = identityOf(nullptr, credentials, m_options.read);
    } catch (const sdbus::Error &error) {
        // A failed call becomes an identity with a refusal, so this error does not reach the
        // caller as an exception.
        identity = identityOf(&error, credentials, m_options.read);
    }
    std::lock_guard lock(m_mutex);
    // Tested before the lookup, so that a failed question creates no entry. A proxy is left out
    // because a kept one would stop identify from asking the sandbox.
    if (identity.credentials.pid > 0 && !Sandbox::isProxy(identity, m_options.sandboxProxy)) {
        Entry &entry = m_entries[name];
        // Waiters mean that an asynchronous question is open, and its own answer will settle the
        // entry.
        if (entry.waiting.empty()) {
            entry.identity = identity;
            entry.ready = true;
        }
    }
    return identity;
}

void SdbusCallers::nameLeft(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return;
    // With waiters the entry must outlive the leave, or complete would find nobody to answer; the
    // mark makes complete erase it afterwards.
    if (found->second.waiting.empty())
        m_entries.erase(found);
    else
        found->second.left = true;
}

std::optional<uid_t> senderUser(const sdbus::Message *message)
{
    if (!message)
        return std::nullopt;
    try {
        return message->getCredsUid();
    } catch (const sdbus::Error &) {
        // Unknown credentials give an empty result and not 0, which would name root.
        return std::nullopt;
    }
}

} // namespace Caller
