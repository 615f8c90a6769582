/*
 * Runs a closure once, later, from the main context that is the calling thread's default.
 */
#include "Later.h"

#include <memory>

namespace Auditrelayd {
namespace {

gboolean runOnce(gpointer data)
{
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data)
{
    delete static_cast<std::function<void()> *>(data);
}

} // namespace

void run_later(std::function<void()> work)
{
    GMainContext *context = g_main_context_ref_thread_default();
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source owns this heap copy: destroy frees it even when the source is dropped unrun.
    g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), destroy);
    g_source_attach(source, context);
    // The context keeps its own reference until the source is removed.
    g_source_unref(source);
    g_main_context_unref(context);
}

} // namespace Auditrelayd
