#include "caller/GDBusPeers.h"

#include "support/PrivateBus.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using Caller::GDBusPeers;
using Caller::Identity;
using Caller::Refusal;

namespace {

GDBusConnection *connect(const std::string &address)
{
    GError *error = nullptr;
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return connection;
}

/// Runs the thread's default main context until `done` holds or a minute has passed.
bool iterateUntil(const std::function<bool()> &done)
{
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return done();
}

} // namespace

class GDBusPeersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ours = connect(bus.address());
        theirs = connect(bus.address());
        ASSERT_TRUE(ours && theirs);
        theirName = g_dbus_connection_get_unique_name(theirs);
    }
    void TearDown() override
    {
        if (theirs)
            g_object_unref(theirs);
        if (ours)
            g_object_unref(ours);
    }

    TestSupport::PrivateBus bus{"caller-gdbus"};
    GDBusConnection *ours = nullptr;
    GDBusConnection *theirs = nullptr;
    std::string theirName;
};

// The bus is asked once per name (a known name is answered at once); the identity is the connecting process's, kept
// while the name stays, and forgotten when it leaves: the next question for that name asks the bus again.
TEST_F(GDBusPeersTest, AsksTheBusOncePerNameAndForgetsANameThatLeft)
{
    GDBusPeers peers(ours);
    std::vector<std::string> left;
    peers.setLeft([&](const std::string &name) { left.push_back(name); });

    std::optional<Identity> first;
    bool described = true;
    peers.lookup(theirName, [&](const Identity *identity) {
        described = identity != nullptr;
        first = identity ? *identity : Identity();
    });
    EXPECT_FALSE(first) << "answered before the bus did";
    ASSERT_TRUE(iterateUntil([&] { return first.has_value(); }));
    ASSERT_TRUE(described);
    EXPECT_EQ(first->credentials.pid, getpid());
    EXPECT_EQ(first->credentials.uid, geteuid());
    ASSERT_TRUE(first->facts);
    EXPECT_EQ(first->facts->executable, std::filesystem::read_symlink("/proc/self/exe").string());

    bool again = false;
    peers.lookup(theirName, [&](const Identity *identity) { again = identity && identity->facts; });
    EXPECT_TRUE(again) << "a known name waits for the bus";
    EXPECT_NE(peers.known(theirName), nullptr);

    g_dbus_connection_close_sync(theirs, nullptr, nullptr);
    ASSERT_TRUE(iterateUntil([&] { return !left.empty(); }));
    EXPECT_EQ(left, std::vector<std::string>{theirName});
    EXPECT_EQ(peers.known(theirName), nullptr);

    // Gone from the bus, the name cannot be described; nothing is kept for it.
    bool answered = false;
    const Identity *unknown = &*first;
    peers.lookup(theirName, [&](const Identity *identity) {
        answered = true;
        unknown = identity;
    });
    ASSERT_TRUE(iterateUntil([&] { return answered; }));
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(peers.known(theirName), nullptr);
}

// GDBus reads messages on a worker thread of its own, and a filter there may ask about a caller and
// answer it when the identity comes. The bus library hands a reply over while it holds the
// connection: an identity handed on from there would deadlock the answer.
TEST_F(GDBusPeersTest, AnswersACallerFromGDBusWorkerThreadOnceItsIdentityComes)
{
    struct Filter {
        std::unique_ptr<GDBusPeers> peers;
        std::atomic<bool> answered{false};
    } filter;
    const auto onMessage = [](GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                              gpointer data) -> GDBusMessage * {
        auto *self = static_cast<Filter *>(data);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_member(message), "Who") != 0)
            return message;
        // Made here, on the worker thread, so that it answers here.
        if (!self->peers)
            self->peers = std::make_unique<GDBusPeers>(connection);
        self->peers->lookup(g_dbus_message_get_sender(message), [connection, message, self](const Identity *identity) {
            GDBusMessage *reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(u)", identity ? identity->credentials.uid : 0xFFFFFFFFu));
            g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
            g_object_unref(reply);
            g_object_unref(message);
            self->answered = true;
        });
        return nullptr;
    };
    const guint id = g_dbus_connection_add_filter(ours, onMessage, &filter, nullptr);

    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(theirs, g_dbus_connection_get_unique_name(ours), "/", "test.Caller", "Who", nullptr,
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    EXPECT_EQ(uid, geteuid());
    EXPECT_TRUE(filter.answered);

    // Nothing of the filter's is pending on the worker thread any more.
    g_dbus_connection_remove_filter(ours, id);
    filter.peers.reset();
}
