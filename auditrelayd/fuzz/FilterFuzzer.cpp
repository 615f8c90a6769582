// Filter texts from bus clients: parsing must refuse or accept without fault, and a parsed filter
// must match events without fault.
#include "EventFilter.h"
#include "EventPipeline.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Auditrelayd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        // The implicit user lookup finds no bus, as on a machine where the journal runs alone.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fuzz-bus", 1);
        g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const bool authorized = data[0] & 1;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const auto filter = parse_filter(text.c_str(), authorized);
    if (!filter)
        return 0;
    proc_info info;
    info.ruid = 100000;
    info.exe = "/usr/bin/x";
    for (const std::uint64_t usec : {std::uint64_t(0), std::uint64_t(1709631000000000), ~std::uint64_t(0)}) {
        GVariant *event = g_variant_ref_sink(event_dictionary(7, 12, usec, 2, info, "fuzz"));
        filter_match(&*filter, event);
        g_variant_unref(event);
    }
    return 0;
}
