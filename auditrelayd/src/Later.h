#pragma once

#include <functional>
#include <glib.h>

namespace Auditrelayd {

/// Runs `work` from a source of its own in the calling thread's default main context, once it has
/// returned to it. Replies to calls made on GDBus's reading thread are handed over inside the bus
/// library, which holds the connection meanwhile: what they lead to (a call, an answer) goes on
/// from here.
void run_later(std::function<void()> work);

} // namespace Auditrelayd
