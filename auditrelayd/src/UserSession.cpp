/*
 * Tells who is using the machine: a role worked out from the last login's user id, and a uuid from
 * the user manager or, failing that, from the GECOS field of the password file. Without a
 * UserDirectory each uuid lookup asks the bus and reads the files. While one exists, its State
 * caches the answers: observe() drops them on the reading thread when a signal tells of a change,
 * and replies to asynchronous questions come back through run_later. The state's mutex guards that
 * cache and is let go before any blocking bus call and before a waiter's callback runs.
 */
#include "UserSession.h"

#include "EventTable.h"
#include "ProcessInfo.h"

#include "Later.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <gio/gio.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <utility>
#include <vector>

namespace Auditrelayd {

/// What the directory knows, shared with the bus library's reading thread, where its signals are
/// taken, and with the answers still out.
struct UserDirectory::State {
    // One caller of get_current_user_uuid_async. `uuid` starts as the text the caller passed in,
    // which is what `done` receives when no source gives another.
    struct Waiter {
        std::string uuid;
        std::function<void(std::string)> done;
    };

    std::mutex mutex;
    // A reference of the state's own, set before the filter is installed and not changed after, so
    // it may be read without the mutex.
    GDBusConnection *bus = nullptr;
    // Shared by the asynchronous calls made for this state; cancelling it makes wanted() turn
    // their replies away.
    GCancellable *cancellable = g_cancellable_new();
    std::string loginOwner;
    std::string userManagerOwner;
    std::set<std::uint32_t> loggedIn;
    bool seeding = false;         // the login manager's list is asked for
    std::uint64_t seedAsked = 0;  // the change that the list asked for answers
    bool asking = false;          // the user manager's uuid is asked for
    std::uint64_t generation = 0; // counts the changes that the uuid may follow
    // Unset means the user manager must be asked. An empty text is a known answer too: its call
    // failed or named nobody.
    std::optional<std::string> uuid;
    // Unset until the files are read, and again after either file changes. Empty means they were
    // read and held no uuid.
    std::optional<std::string> gecosUuid;
    std::deque<Waiter> waiters;

    // Questions still out hold only a weak reference, so they don't delay this. Cancelling ends
    // their calls, and their callbacks then return without touching the state.
    ~State()
    {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        if (bus)
            g_object_unref(bus);
    }
};

namespace {

constexpr const char *LoginManager = "org.freedesktop.login1";
constexpr const char *LoginManagerPath = "/org/freedesktop/login1";
constexpr const char *LoginManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char *UserManager = "org.kestraneos.usermanager";
constexpr const char *PasswordFile = "/etc/passwd";
// Bounds the constructor's repeated looks, so that constant logins cannot keep it from finishing.
constexpr int MaxLooks = 5;

using State = UserDirectory::State;

std::mutex roleMutex;

// The role starts as unknown until init_user_role or switch_user_role sets it. The reference is to
// shared text: hold roleMutex while using it.
std::string &role()
{
    static std::string current = "role-unknown";
    return current;
}

std::mutex followedMutex;
std::shared_ptr<State> &followedState()
{
    static std::shared_ptr<State> current;
    return current;
}

// Returns a share of its own, so the state outlives the caller's use of it even when the
// UserDirectory is destroyed meanwhile. Null when none is followed.
std::shared_ptr<State> followed()
{
    const std::lock_guard lock(followedMutex);
    return followedState();
}

// A condition worth a line in the log when it begins, not again for every event while it lasts.
class Condition {
public:
    // The exchange returns the earlier value, so one caller alone sees the start, even with
    // several threads: true, then false on each repeat, and true again after ends().
    bool begins() { return !m_on.exchange(true); }
    void ends() { m_on = false; }

private:
    std::atomic<bool> m_on{false};
};

Condition noSystemBus;
Condition nobodyLoggedIn;
Condition noEnvironmentFile;
Condition noUuid;

// Takes over `reply` and releases it, but leaves `error` to the caller. A null reply must come
// with an error set, since its message is logged.
std::string uuidFromReply(GVariant *reply, GError *error)
{
    if (!reply) {
        g_debug("Couldn't get current user uuid: %s", error->message);
        return {};
    }
    const char *uuid = nullptr;
    g_variant_get(reply, "(&s)", &uuid);
    // `uuid` points into the reply, so the text is copied, cut to at most MaxUuidText, before the
    // reply is released.
    std::string result = valid_utf8_prefix(uuid, MaxUuidText);
    g_variant_unref(reply);
    return result;
}

// Blocks until the reply or the default timeout. Don't call it with the state's mutex held. A
// failed call gives the empty text.
std::string askUserManager(GDBusConnection *bus)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, UserManager, "/", UserManager, "currentUserUuid", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    std::string uuid = uuidFromReply(reply, error);
    g_clear_error(&error);
    return uuid;
}

// Like uuidFromReply, releases the reply and leaves the error. A failed call gives an empty set,
// which callers cannot tell from nobody being logged in.
std::set<std::uint32_t> usersFromReply(GVariant *reply, GError *error)
{
    std::set<std::uint32_t> uids;
    if (!reply) {
        g_debug("Couldn't list logged-in users: %s", error->message);
        return uids;
    }
    GVariantIter *users = nullptr;
    g_variant_get(reply, "(a(uso))", &users);
    guint32 uid = 0;
    // The name and the object path of each entry are skipped; with "&" in the format nothing is
    // allocated for them.
    while (g_variant_iter_next(users, "(u&s&o)", &uid, nullptr, nullptr))
        uids.insert(uid);
    g_variant_iter_free(users);
    g_variant_unref(reply);
    return uids;
}

// The uids the login manager lists; nothing when it cannot be asked.
std::set<std::uint32_t> listLoggedIn(GDBusConnection *bus)
{
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, LoginManager, LoginManagerPath, LoginManagerInterface, "ListUsers", nullptr,
                                    G_VARIANT_TYPE("(a(uso))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    std::set<std::uint32_t> uids = usersFromReply(reply, error);
    g_clear_error(&error);
    return uids;
}

// Takes the second comma-separated part of the GECOS field: "Anna,1234-ab,," gives "1234-ab",
// while "Anna" alone, an unknown uid or a failed lookup gives the empty text.
std::string gecosUuid(std::int32_t uid)
{
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_gecos)
        return {};
    gchar **fields = g_strsplit(found->pw_gecos, ",", -1);
    // The split ends in a null pointer, and an empty field yields no parts at all, so fields[0] is
    // tested before fields[1] is read.
    std::string uuid = fields[0] && fields[1] ? fields[1] : "";
    g_strfreev(fields);
    return uuid;
}

std::string lastLoginGecosUuid()
{
    return valid_utf8_prefix(gecosUuid(last_login_uid()), MaxUuidText);
}

// What the user manager says, as current_user_uuid_from_manager tells it, when it is known without
// asking: nothing to say when nobody is logged in.
std::optional<std::string> knownAnswer(const State &state)
{
    if (state.loggedIn.empty()) {
        if (nobodyLoggedIn.begins())
            g_warning("No users are logged in at the moment");
        return std::nullopt;
    }
    nobodyLoggedIn.ends();
    // Unset here as well when somebody is logged in but the uuid is not cached. Callers tell the
    // two cases apart by looking at `loggedIn`.
    return state.uuid;
}

// From the user manager's answer to the uuid recorded, as get_current_user_uuid decides it.
void resolveUuid(const std::optional<std::string> &answer, State *state, std::string &uuid)
{
    // The order matters: a uuid from the manager wins, then the GECOS one. After that an empty
    // answer still overwrites `uuid` with the empty text, while no answer leaves it as the caller
    // gave it.
    if (answer && !answer->empty()) {
        noUuid.ends();
        uuid = *answer;
        return;
    }
    std::string fromGecos;
    if (state) {
        std::unique_lock lock(state->mutex);
        if (!state->gecosUuid) {
            // The files are read without the mutex, so that the bus's reading thread, which needs
            // it in observe(), isn't held up by the disk.
            lock.unlock();
            std::string read = lastLoginGecosUuid();
            lock.lock();
            state->gecosUuid = std::move(read);
        }
        fromGecos = *state->gecosUuid;
    } else {
        // Without a followed state there is no cache to notice file changes, so the files are read
        // on each call.
        fromGecos = lastLoginGecosUuid();
    }
    if (!fromGecos.empty()) {
        noUuid.ends();
        uuid = fromGecos;
        return;
    }
    if (answer) {
        noUuid.ends();
        uuid = *answer;
        return;
    }
    if (noUuid.begins())
        g_warning("Couldn't get current user uuid: %s", "convert error");
}

using Ready = std::vector<std::pair<State::Waiter, std::optional<std::string>>>;

void startAsking(const std::shared_ptr<State> &state);

// The waiters that can be answered now, in their order; asks the user manager for the first one
// that cannot. Called with the state's lock held.
Ready takeReady(const std::shared_ptr<State> &state)
{
    Ready ready;
    // While the login manager's list is awaited nobody is answered, because `loggedIn` doesn't yet
    // say whether anyone is there.
    while (!state->waiters.empty() && !state->seeding) {
        if (!state->loggedIn.empty() && !state->uuid) {
            // One question serves all who wait; a second is not sent while the first is out.
            if (!state->asking)
                startAsking(state);
            // Stopping at the first waiter that must wait keeps the later ones behind it, and so
            // the order in which they asked.
            break;
        }
        // Reached only with nobody logged in or with the uuid cached, so an unset answer here
        // means that nobody is logged in.
        ready.emplace_back(std::move(state->waiters.front()), knownAnswer(*state));
        state->waiters.pop_front();
    }
    return ready;
}

// Call it without the state's mutex: resolveUuid takes that mutex itself, and `done` is the
// caller's code, which may ask again.
void answer(const std::shared_ptr<State> &state, Ready ready)
{
    for (auto &[waiter, reply] : ready) {
        resolveUuid(reply, state.get(), waiter.uuid);
        waiter.done(std::move(waiter.uuid));
    }
}

/// A question to a platform service on behalf of the state, for the change it was asked for.
struct Question {
    // Weak, so that a slow service does not keep a dropped state alive.
    std::weak_ptr<State> state;
    // The count to compare when the answer comes: State::generation for a uuid, State::seedAsked
    // for a list of users.
    std::uint64_t generation;
};

// Whether a question is still wanted (its state was not dropped meanwhile): `reply` and `error`
// then hold its answer.
bool wanted(GObject *source, GAsyncResult *result, GVariant **reply, GError **error)
{
    *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
    // Any other failure still counts as an answer: the reply is null and the error set, which
    // uuidFromReply and usersFromReply turn into an empty result.
    if (!g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return true;
    g_clear_error(error);
    return false;
}

void onUuidAnswer(GObject *source, GAsyncResult *result, gpointer data)
{
    // Takes back the Question that startAsking allocated, so it is freed on each way out, the
    // cancelled one included.
    std::unique_ptr<Question> question(static_cast<Question *>(data));
    GError *error = nullptr;
    GVariant *reply = nullptr;
    if (!wanted(source, result, &reply, &error))
        return;
    std::string uuid = uuidFromReply(reply, error);
    g_clear_error(&error);
    run_later([weak = question->state, generation = question->generation, uuid = std::move(uuid)] {
        // Looked up again when the work runs, as the state may have been dropped since the reply
        // came.
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        std::unique_lock lock(state->mutex);
        // Cleared for an outdated answer too; otherwise takeReady would believe a question is
        // still out and the waiters would never be answered.
        state->asking = false;
        // An answer to the state before a later change is asked again.
        if (generation == state->generation)
            state->uuid = uuid;
        // With the uuid stored this releases the waiters; with an outdated answer it asks again
        // for the first of them.
        Ready ready = takeReady(state);
        lock.unlock();
        answer(state, std::move(ready));
    });
}

// Needs the mutex held, and somebody logged in. The question carries the present generation, by
// which onUuidAnswer judges whether a change overtook it.
void startAsking(const std::shared_ptr<State> &state)
{
    state->asking = true;
    g_dbus_connection_call(state->bus, UserManager, "/", UserManager, "currentUserUuid", nullptr, G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable, onUuidAnswer,
                           new Question{state, state->generation});
}

void onUsersListed(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Question> question(static_cast<Question *>(data));
    GError *error = nullptr;
    GVariant *reply = nullptr;
    if (!wanted(source, result, &reply, &error))
        return;
    std::set<std::uint32_t> users = usersFromReply(reply, error);
    g_clear_error(&error);
    run_later([weak = question->state, asked = question->generation, users = std::move(users)]() mutable {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        std::unique_lock lock(state->mutex);
        // Only the list asked for the login manager's present owner counts.
        if (!state->seeding || asked != state->seedAsked)
            return;
        // Waiters were held back while this was set, so it must be cleared before takeReady runs
        // below.
        state->seeding = false;
        state->loggedIn = std::move(users);
        // The list changes who is logged in, so a uuid asked for before it must not be cached
        // after it.
        ++state->generation;
        state->uuid.reset();
        g_debug("%zu users are logged in.", state->loggedIn.size());
        Ready ready = takeReady(state);
        lock.unlock();
        answer(state, std::move(ready));
    });
}

// A change of the login manager's or the user manager's state, as its signal tells it.
void changed(State &state)
{
    // For example, a question sent at generation 4 is overtaken by a login that makes it 5: its
    // answer no longer matches, is not stored, and the question is sent again if somebody waits.
    ++state.generation;
    state.uuid.reset();
}

// Signals count only from the bus itself and from the present owners of the names they claim;
// anybody else could send them to the journal directly. Called on the bus library's reading
// thread for every signal the connection receives, in their order.
void observe(const std::shared_ptr<State> &state, GDBusMessage *message)
{
    const char *member = g_dbus_message_get_member(message);
    const char *interface = g_dbus_message_get_interface(message);
    const char *path = g_dbus_message_get_path(message);
    const std::string from = g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "";
    GVariant *body = g_dbus_message_get_body(message);
    const std::lock_guard lock(state->mutex);
    if (g_strcmp0(member, "NameOwnerChanged") == 0 && g_strcmp0(interface, "org.freedesktop.DBus") == 0) {
        if (from != "org.freedesktop.DBus" || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)")))
            return;
        const char *name = nullptr;
        const char *owner = nullptr;
        // The previous owner is skipped. The new one is the empty text when the name has left the
        // bus.
        g_variant_get(body, "(&s&s&s)", &name, nullptr, &owner);
        if (g_strcmp0(name, LoginManager) == 0) {
            state->loginOwner = owner;
            // Users known from the previous owner no longer count; a new owner is asked for its
            // own list.
            state->loggedIn.clear();
            // With no owner there is nobody to ask: the set stays empty and waiters are answered
            // as when nobody is logged in.
            state->seeding = !state->loginOwner.empty();
            // Numbers the request. If the owner changes twice, the list asked for with number 1 is
            // ignored once the number is 2.
            ++state->seedAsked;
            if (state->seeding)
                g_dbus_connection_call(state->bus, LoginManager, LoginManagerPath, LoginManagerInterface, "ListUsers",
                                       nullptr, G_VARIANT_TYPE("(a(uso))"), G_DBUS_CALL_FLAGS_NONE, -1,
                                       state->cancellable, onUsersListed, new Question{state, state->seedAsked});
        } else if (g_strcmp0(name, UserManager) == 0) {
            state->userManagerOwner = owner;
        } else {
            // Other names changing hands must not reach changed(), which would throw away a good
            // uuid.
            return;
        }
        changed(*state);
        return;
    }
    if (g_strcmp0(interface, LoginManagerInterface) == 0 && g_strcmp0(path, LoginManagerPath) == 0 &&
        (g_strcmp0(member, "UserNew") == 0 || g_strcmp0(member, "UserRemoved") == 0)) {
        // The sender is compared by its unique bus name. An empty `from` is refused first, as it
        // would otherwise equal the empty owner of an absent login manager.
        if (from.empty() || from != state->loginOwner || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(uo)")))
            return;
        guint32 uid = 0;
        g_variant_get(body, "(u&o)", &uid, nullptr);
        if (g_strcmp0(member, "UserNew") == 0)
            state->loggedIn.insert(uid);
        else
            state->loggedIn.erase(uid);
        g_debug("%zu users are logged in.", state->loggedIn.size());
        changed(*state);
        return;
    }
    // The contents of these signals are not read: either one just makes the cached uuid outdated,
    // to be asked for again when next needed.
    if (g_strcmp0(interface, UserManager) == 0 && g_strcmp0(path, "/") == 0 &&
        (g_strcmp0(member, "currentUserChanged") == 0 || g_strcmp0(member, "userRemoved") == 0) && !from.empty() &&
        from == state->userManagerOwner)
        changed(*state);
}

GDBusMessage *onMessage(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer data)
{
    // Filters also see outgoing messages, and calls and replies; only incoming signals concern the
    // state.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL)
        observe(*static_cast<std::shared_ptr<State> *>(data), message);
    // Handing the message back lets it go on to its other receivers; returning null would swallow
    // it.
    return message;
}

// Run by the bus library once the filter is no longer needed; it frees the filter's own share of
// the state.
void dropFilterState(gpointer data)
{
    delete static_cast<std::shared_ptr<State> *>(data);
}

// Blocks on the bus. An unowned name and a failed call both give the empty text.
std::string ownerOf(GDBusConnection *bus, const char *name)
{
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply)
        return {};
    const char *owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
}

// The subscriptions only ask the bus for the signals: they are taken by the connection's filter.
void ignoreSignal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *, gpointer)
{
}

} // namespace

const char *role_of_user(std::int32_t uid)
{
    // The bounds are inclusive: 100007 is still secondary, while 100008, 99999 and the -1 of an
    // unparsed message are unknown.
    if (uid == PrimaryUserId)
        return "role-primary-user";
    if (uid > PrimaryUserId && uid <= PrimaryUserId + 7)
        return "role-secondary-user";
    return "role-unknown";
}

std::int32_t last_login_uid()
{
    FILE *file = std::fopen(EnvironmentFile, "re");
    if (!file) {
        if (noEnvironmentFile.begins()) {
            std::printf("Can't open environment file \"%s\": %s\n", EnvironmentFile, std::strerror(errno));
            std::fflush(stdout);
        }
        return PrimaryUserId;
    }
    noEnvironmentFile.ends();
    char line[4096];
    std::int32_t uid = PrimaryUserId;
    while (std::fgets(line, sizeof line, file)) {
        int value = 0;
        // Matches at the start of a line and takes the first match: "LAST_LOGIN_UID=100003" gives
        // 100003. A line without a number after the "=" is passed over.
        if (std::sscanf(line, "LAST_LOGIN_UID=%d", &value) == 1) {
            uid = value;
            break;
        }
    }
    std::fclose(file);
    return uid;
}

void init_user_role()
{
    // The file is read before the mutex is taken, so that current_user_role never waits for the
    // disk.
    const std::string current = role_of_user(last_login_uid());
    const std::lock_guard lock(roleMutex);
    role() = current;
}

void switch_user_role(const char *message)
{
    int uid = -1;
    if (!message || std::sscanf(message, "UID=%d", &uid) != 1) {
        g_warning("Can't parse UID in the ROLE_SWITCH event.\n");
        // A message that can't be parsed does not keep the previous role: -1 maps to
        // "role-unknown".
        uid = -1;
    }
    const std::lock_guard lock(roleMutex);
    role() = role_of_user(uid);
}

std::string current_user_role()
{
    // The text is copied under the lock, so a later switch cannot change what the caller holds.
    const std::lock_guard lock(roleMutex);
    return role();
}

std::string get_event_role(std::uint32_t type)
{
    // The range check must come first, since `type` indexes the table. A type beyond it, or one
    // without a role of its own, gets the current user's.
    if (type < EventTypeCount && event_types()[type].role)
        return event_types()[type].role;
    return current_user_role();
}

std::optional<std::string> current_user_uuid_from_manager()
{
    if (const std::shared_ptr<State> state = followed()) {
        std::unique_lock lock(state->mutex);
        if (state->seeding) {
            // Both calls below block, and the thread that reads their replies also takes this
            // mutex in observe(). Holding it here could stop that thread at a signal ahead of the
            // reply.
            lock.unlock();
            if (listLoggedIn(state->bus).empty()) {
                if (nobodyLoggedIn.begins())
                    g_warning("No users are logged in at the moment");
                return std::nullopt;
            }
            nobodyLoggedIn.ends();
            return askUserManager(state->bus);
        }
        // An unset result is final only when nobody is logged in. Otherwise it means the uuid
        // isn't cached, and the manager is asked below.
        if (std::optional<std::string> known = knownAnswer(*state); known || state->loggedIn.empty())
            return known;
        // Remembered before the mutex is released, to notice a change that arrives during the
        // call.
        const std::uint64_t generation = state->generation;
        lock.unlock();
        std::string uuid = askUserManager(state->bus);
        lock.lock();
        // An answer overtaken by a change is still returned to this caller, but not cached for the
        // next ones.
        if (generation == state->generation)
            state->uuid = uuid;
        return uuid;
    }
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        if (noSystemBus.begins())
            g_warning("failed to establish connection: %s", error->message);
        g_clear_error(&error);
        return std::nullopt;
    }
    noSystemBus.ends();
    if (listLoggedIn(bus).empty()) {
        if (nobodyLoggedIn.begins())
            g_warning("No users are logged in at the moment");
        // Each way out from here gives back the reference that g_bus_get_sync returned.
        g_object_unref(bus);
        return std::nullopt;
    }
    nobodyLoggedIn.ends();
    std::string uuid = askUserManager(bus);
    g_object_unref(bus);
    return uuid;
}

void get_current_user_uuid(std::string &uuid)
{
    // The temporary share from followed() lives until the full expression ends, so the raw pointer
    // stays valid throughout resolveUuid.
    resolveUuid(current_user_uuid_from_manager(), followed().get(), uuid);
}

void get_current_user_uuid_async(std::string uuid, std::function<void(std::string uuid)> done)
{
    const std::shared_ptr<State> state = followed();
    // Without a followed state this waits for the bus after all, and calls `done` before
    // returning.
    if (!state) {
        get_current_user_uuid(uuid);
        done(std::move(uuid));
        return;
    }
    std::unique_lock lock(state->mutex);
    // Queued even when the answer is known, so that it cannot overtake earlier waiters; takeReady
    // then hands it straight back if nothing is ahead of it.
    state->waiters.push_back({std::move(uuid), std::move(done)});
    Ready ready = takeReady(state);
    lock.unlock();
    answer(state, std::move(ready));
}

void drop_user_uuid_waiters()
{
    if (const std::shared_ptr<State> state = followed()) {
        // Declared before the lock and so destroyed after it is released: whatever the callbacks
        // hold is freed without the mutex, and may call back into these functions.
        std::deque<State::Waiter> dropped;
        const std::lock_guard lock(state->mutex);
        dropped.swap(state->waiters);
    }
}

UserDirectory::UserDirectory()
    : m_state(std::make_shared<State>())
{
    GError *error = nullptr;
    m_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!m_bus) {
        if (noSystemBus.begins())
            g_warning("failed to establish connection: %s", error->message);
        g_clear_error(&error);
        // The state is not published, so followed() stays null and the functions ask for
        // themselves each time.
        return;
    }
    // A reference apart from m_bus, because the state can outlive this object in the hands of a
    // caller of followed().
    m_state->bus = G_DBUS_CONNECTION(g_object_ref(m_bus));
    // The filter and the subscriptions come before the first look, so that no change between the
    // two goes unseen: changes that the first look already holds only come again.
    m_filter = g_dbus_connection_add_filter(m_bus, onMessage, new std::shared_ptr<State>(m_state), dropFilterState);
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
              LoginManager);
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", UserManager);
    subscribe(LoginManager, LoginManagerInterface, "UserNew", LoginManagerPath, nullptr);
    subscribe(LoginManager, LoginManagerInterface, "UserRemoved", LoginManagerPath, nullptr);
    subscribe(UserManager, UserManager, "currentUserChanged", "/", nullptr);
    subscribe(UserManager, UserManager, "userRemoved", "/", nullptr);
    followFile(EnvironmentFile);
    followFile(PasswordFile);
    // A change taken by the filter during the look may or may not be in what the look found: then
    // the look is made again.
    for (int attempt = 0; attempt < MaxLooks; ++attempt) {
        std::uint64_t before = 0;
        {
            const std::lock_guard lock(m_state->mutex);
            before = m_state->generation;
        }
        const std::string loginOwner = ownerOf(m_bus, LoginManager);
        std::set<std::uint32_t> loggedIn = loginOwner.empty() ? std::set<std::uint32_t>() : listLoggedIn(m_bus);
        const std::string userManagerOwner = ownerOf(m_bus, UserManager);
        const std::lock_guard lock(m_state->mutex);
        // With five looks, the first four are repeated if the generation moved; the fifth is taken
        // as it is.
        if (m_state->generation != before && attempt + 1 < MaxLooks)
            continue;
        m_state->loginOwner = loginOwner;
        m_state->loggedIn = std::move(loggedIn);
        m_state->userManagerOwner = userManagerOwner;
        // Also makes onUsersListed ignore a list that the filter asked for during the look.
        m_state->seeding = false;
        // Drops a uuid cached for an earlier view, and marks questions already out as outdated.
        changed(*m_state);
        g_debug("%zu users are logged in.", m_state->loggedIn.size());
        break;
    }
    // Published last, so that other threads never find a state that has not been filled.
    const std::lock_guard lock(followedMutex);
    followedState() = m_state;
}

UserDirectory::~UserDirectory()
{
    {
        // Unpublished first, so no new caller picks the state up while it is taken apart. The
        // comparison leaves another directory's state in place.
        const std::lock_guard lock(followedMutex);
        if (followedState() == m_state)
            followedState().reset();
    }
    for (guint id : m_subscriptions)
        g_dbus_connection_signal_unsubscribe(m_bus, id);
    // Zero when the bus could not be reached; the subscriptions are then empty too, and the null
    // m_bus is not used.
    if (m_filter)
        g_dbus_connection_remove_filter(m_bus, m_filter);
    // The monitors' handlers hold a plain pointer to the state, so they must be stopped before
    // m_state is released.
    for (GFileMonitor *monitor : m_monitors) {
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }
    // Done here and not left to ~State, since a caller may still hold a share; replies still out
    // are then dropped at once.
    g_cancellable_cancel(m_state->cancellable);
    if (m_bus)
        g_object_unref(m_bus);
}

// Adds a match on the bus, without which the filter might not be sent the signal. `arg0` narrows
// it by the first argument, here to one name's owner changes; null takes all.
void UserDirectory::subscribe(const char *sender, const char *interface, const char *member, const char *path,
                              const char *arg0)
{
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
        m_bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, ignoreSignal, nullptr, nullptr));
}

void UserDirectory::followFile(const char *path)
{
    GFile *file = g_file_new_for_path(path);
    GFileMonitor *monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    // The monitor keeps what it needs of the file, so this reference can go whether or not the
    // monitor was made.
    g_object_unref(file);
    if (!monitor) {
        g_warning("Can't follow changes of %s.", path);
        return;
    }
    // Every change counts at once: a change held back could leave a stale uuid behind it.
    g_file_monitor_set_rate_limit(monitor, 0);
    g_signal_connect(monitor, "changed", G_CALLBACK(onFileChanged), m_state.get());
    m_monitors.push_back(monitor);
}

// Whatever the kind of event, the GECOS uuid is forgotten; resolveUuid reads both files again when
// it next needs it.
void UserDirectory::onFileChanged(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer data)
{
    auto *state = static_cast<State *>(data);
    const std::lock_guard lock(state->mutex);
    state->gecosUuid.reset();
}

} // namespace Auditrelayd
