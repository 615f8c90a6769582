/*
 * Keeps one entry per bus name and takes it from asked to answered to forgotten. `lookup` watches
 * for the name's leaving, sends the question and queues the callback; `onCredentials` stores the
 * identity and notes the name in `m_answered`; a source of its own then runs `deliver`, which
 * calls those who wait. A leave heard while an entry is asked about or has callbacks waiting only
 * marks it `gone`, and `deliver` forgets it. No lock guards this state, so all of it must run in
 * the thread whose default context the constructor took.
 */
#include "caller/GDBusPeers.h"

#include <utility>

namespace Caller {

/// A question out for one name; it names the name, not the peer, which may be forgotten by the
/// time the answer comes.
struct GDBusPeers::Call {
    GDBusPeers *peers;
    std::string name;
};

GDBusPeers::GDBusPeers(GDBusConnection *connection, ReadOptions options)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_context(g_main_context_ref_thread_default())
    , m_cancellable(g_cancellable_new())
    , m_options(std::move(options))
{
}

GDBusPeers::~GDBusPeers()
{
    // Questions still out now end as cancelled, and `onCredentials` then frees its `Call` without
    // touching this object.
    g_cancellable_cancel(m_cancellable);
    // A delivery not yet run holds a bare pointer to this object, so it must not fire any more.
    if (m_delivery) {
        g_source_destroy(m_delivery);
        g_source_unref(m_delivery);
    }
    for (const auto &[name, peer] : m_peers)
        g_dbus_connection_signal_unsubscribe(m_connection, peer.leaveWatch);
    g_object_unref(m_cancellable);
    g_main_context_unref(m_context);
    g_object_unref(m_connection);
}

void GDBusPeers::lookup(const std::string &name, Ready ready)
{
    auto found = m_peers.find(name);
    // While callbacks wait in the entry, a new one joins them even if the identity is already in;
    // answering it at once would let it overtake the earlier ones.
    if (found != m_peers.end() && found->second.identity && found->second.waiting.empty()) {
        ready(&*found->second.identity);
        return;
    }
    if (found == m_peers.end()) {
        Peer &peer = m_peers[name];
        // The watch goes to the bus before the question: when the bus answers, the name was there
        // after the watch, so its leaving cannot go unseen.
        peer.leaveWatch = g_dbus_connection_signal_subscribe(
            m_connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, onLeft, this, nullptr);
        peer.asking = true;
        g_dbus_connection_call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionCredentials", g_variant_new("(s)", name.c_str()),
                               G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable, onCredentials,
                               new Call{this, name});
        found = m_peers.find(name);
    }
    // This also serves a question that comes between a failed answer and its delivery: it gets
    // nullptr with the others, and the bus is not asked again for it.
    found->second.waiting.push_back(std::move(ready));
}

const Identity *GDBusPeers::known(const std::string &name) const
{
    const auto found = m_peers.find(name);
    return found == m_peers.end() || !found->second.identity ? nullptr : &*found->second.identity;
}

void GDBusPeers::onCredentials(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Call> call(static_cast<Call *>(data));
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // The destructor cancels and does not wait, so `call->peers` may already be destroyed here; it
    // is read only after this return.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    GDBusPeers *self = call->peers;
    const auto found = self->m_peers.find(call->name);
    if (found != self->m_peers.end()) {
        Peer &peer = found->second;
        peer.asking = false;
        if (reply)
            peer.identity = Identity::read(credentials_from_reply(reply), self->m_options);
        else
            g_debug("Couldn't get D-Bus peer credentials: %s", error->message);
        self->m_answered.push_back(call->name);
        // This runs inside the bus library's delivery of the reply, which holds the connection:
        // whoever waits gets the answer from a source of its own.
        if (!self->m_delivery) {
            self->m_delivery = g_idle_source_new();
            // An idle source has a lower priority by default, and other work in the context could
            // hold the answers back.
            g_source_set_priority(self->m_delivery, G_PRIORITY_DEFAULT);
            g_source_set_callback(self->m_delivery, onDeliver, self, nullptr);
            g_source_attach(self->m_delivery, self->m_context);
        }
    }
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
}

gboolean GDBusPeers::onDeliver(gpointer data)
{
    auto *self = static_cast<GDBusPeers *>(data);
    // Cleared before the callbacks run: an answer that comes in while one of them iterates the
    // context then makes a new source, and the destructor finds none to destroy. GLib holds its
    // own reference during the dispatch.
    g_source_unref(std::exchange(self->m_delivery, nullptr));
    self->deliver();
    return G_SOURCE_REMOVE;
}

// Hands each answered name's identity to those who wait for it. A `Ready` may ask again, for this
// name or another, and so add to what is answered.
void GDBusPeers::deliver()
{
    while (!m_answered.empty()) {
        const std::string name = m_answered.front();
        m_answered.erase(m_answered.begin());
        auto found = m_peers.find(name);
        if (found == m_peers.end())
            continue;
        std::vector<Ready> waiting = std::move(found->second.waiting);
        // An empty list means that nobody is owed an answer, so a callback that asks again about a
        // kept name is answered at once.
        found->second.waiting.clear();
        // The identity is copied out: a `Ready` may end up forgetting the name.
        const std::optional<Identity> identity = found->second.identity;
        // Forgetting comes before the callbacks, so one that asks again starts a new entry and a
        // new question instead of joining one about to be erased. For a known name that has left,
        // `m_left` therefore runs first, and the callbacks still get the copied identity.
        if (!identity || found->second.gone)
            forget(name);
        for (Ready &ready : waiting)
            ready(identity ? &*identity : nullptr);
    }
}

// Erases the entry before calling `m_left`, which thus finds the name unknown and may look it up
// anew. A name that was never described goes without that call. `name` is read after the erase, so
// it must not refer to the map's own key.
void GDBusPeers::forget(const std::string &name)
{
    const auto found = m_peers.find(name);
    if (found == m_peers.end())
        return;
    g_dbus_connection_signal_unsubscribe(m_connection, found->second.leaveWatch);
    const bool wasKnown = found->second.identity.has_value();
    m_peers.erase(found);
    if (wasKnown && m_left)
        m_left(name);
}

void GDBusPeers::onLeft(GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *,
                        GVariant *parameters, gpointer data)
{
    auto *self = static_cast<GDBusPeers *>(data);
    const char *name = nullptr;
    const char *owner = nullptr;
    if (g_strcmp0(sender, "org.freedesktop.DBus") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
        return;
    // The arguments are the name, its old owner and its new one. (":1.7", ":1.7", "") is a leave;
    // a new owner that is not empty is ignored below. The strings are borrowed from `parameters`
    // and not freed.
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
    const auto found = self->m_peers.find(name);
    if (found == self->m_peers.end() || owner[0] != '\0')
        return;
    // Erasing the entry now would drop its callbacks unanswered, so `deliver` does it once they
    // are taken out.
    if (found->second.asking || !found->second.waiting.empty())
        found->second.gone = true;
    else
        self->forget(name);
}

// A key that is absent or of another type leaves its field at the default. All values are copied,
// and the reply stays the caller's to release.
Credentials credentials_from_reply(GVariant *reply)
{
    Credentials credentials;
    credentials.reportedAt = Credentials::bootClock();
    GVariant *dict = g_variant_get_child_value(reply, 0);
    guint32 value = 0;
    if (g_variant_lookup(dict, "ProcessID", "u", &value))
        credentials.pid = static_cast<pid_t>(value);
    if (g_variant_lookup(dict, "UnixUserID", "u", &value))
        credentials.uid = static_cast<uid_t>(value);
    if (GVariant *groups = g_variant_lookup_value(dict, "UnixGroupIDs", G_VARIANT_TYPE("au"))) {
        gsize count = 0;
        const auto *items = static_cast<const guint32 *>(g_variant_get_fixed_array(groups, &count, sizeof(guint32)));
        credentials.groups = std::vector<gid_t>(items, items + count);
        g_variant_unref(groups);
    }
    if (GVariant *label = g_variant_lookup_value(dict, "LinuxSecurityLabel", G_VARIANT_TYPE("ay"))) {
        gsize length = 0;
        const auto *bytes = static_cast<const char *>(g_variant_get_fixed_array(label, &length, 1));
        credentials.securityLabel.assign(bytes, length);
        // The label may come with its terminating zero byte: the 11 bytes of "unconfined\0" become
        // 10 characters.
        while (!credentials.securityLabel.empty() && credentials.securityLabel.back() == '\0')
            credentials.securityLabel.pop_back();
        g_variant_unref(label);
    }
    g_variant_unref(dict);
    return credentials;
}

} // namespace Caller
