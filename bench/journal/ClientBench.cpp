// journal-bench-client gdbus|sdbus ADDRESS EVENTS CONNECTIONS: sends EVENTS sendEvent calls to the
// journal at ADDRESS from CONNECTIONS connections at once (EVENTS / CONNECTIONS each, one after
// the other on each, waiting for every answer), with GDBus or with sd-bus; prints the wall time in
// microseconds. The events alternate between usb-whitelist-changed and usb-whitelist-activated.
#include "GioBus.h"

#include <gio/gio.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times senders running in parallel: main starts one thread per connection, and each thread opens
// its own bus connection and makes its calls one at a time through either client library. The
// threads share only constants, so they need no locking. A failed call ends the whole process
// through fail, so a printed time means that each call made was answered with status 0.
constexpr const char *Name = "ru.zylnet.SystemLogs";
constexpr const char *Path = "/ru/zylnet/SystemLogs";
const std::string Message(511, 'm');

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "journal-bench-client: %s\n", what.c_str());
    std::exit(1);
}

std::uint32_t typeOf(int i)
{
    // Even i gives 121 and odd i gives 119; i restarts at 0 on each connection, so each one begins
    // with 121.
    return i % 2 ? 119 : 121;
}

void sendWithGdbus(const char *address, int events)
{
    GDBusConnection *bus = connectToBus(address, "journal-bench-client");
    GError *error = nullptr;
    for (int i = 0; i < events; ++i) {
        GVariant *reply = g_dbus_connection_call_sync(
            bus, Name, Path, Name, "sendEvent", g_variant_new("(uys)", typeOf(i), 1, Message.c_str()),
            G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        // Stays -1 when no reply arrives, so the one check below catches both a failed call and a
        // non-zero answer.
        gint32 status = -1;
        if (reply) {
            g_variant_get(reply, "(i)", &status);
            g_variant_unref(reply);
        }
        if (status != 0)
            fail(std::string("sendEvent failed: ") + (error ? error->message : "status"));
    }
    g_object_unref(bus);
}

void sendWithSdbus(const char *address, int events)
{
    sd_bus *bus = nullptr;
    // Marking the connection as a bus client makes sd_bus_start send the Hello call that a message
    // bus requires first.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        fail(std::string("cannot connect to ") + address);
    for (int i = 0; i < events; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        std::int32_t status = -1;
        // The || order matters: the reply is read only once the call has succeeded.
        if (sd_bus_call_method(bus, Name, Path, Name, "sendEvent", &error, &reply, "uys", typeOf(i), 1,
                               Message.c_str()) < 0 ||
            sd_bus_message_read(reply, "i", &status) < 0 || status != 0)
            fail(std::string("sendEvent failed: ") + (error.message ? error.message : "status"));
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        fail("usage: journal-bench-client gdbus|sdbus ADDRESS EVENTS CONNECTIONS");
    const bool gdbus = std::strcmp(argv[1], "gdbus") == 0;
    const char *address = argv[2];
    const int events = std::atoi(argv[3]);
    const int connections = std::atoi(argv[4]);
    // Taken before the threads start, so connecting counts in the result too.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    // Integer division drops the remainder: 10 events over 3 connections send 3 each, 9 in all.
    for (int i = 0; i < connections; ++i)
        senders.emplace_back(gdbus ? sendWithGdbus : sendWithSdbus, address, events / connections);
    for (auto &sender : senders)
        sender.join();
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return 0;
}
