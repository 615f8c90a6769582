#pragma once
// How a call ended: the answer, who gave it (the service or the bus daemon) and how long it took.

#include "Gio.h"
#include "Plan.h"

#include <string>

namespace Sweep {

struct CallOutcome {
    Outcome outcome = Outcome::Failed;
    std::string errorName;
    std::string errorMessage;
    double milliseconds = 0;

    /// Whether the service itself answered (with a result or an error of its own).
    bool fromService() const { return outcome == Outcome::Answered || outcome == Outcome::ServiceError; }
    bool refused() const { return outcome == Outcome::ServiceError && isRefusal(errorName); }
    /// "answered", "error ru.zyl.PKM.Error.UnauthorizedAccess", "bus error …: message"
    std::string shown() const;
};

/// The outcome of send_message_with_reply: REPLY or ERROR (one of them is set), sent at START
/// (monotonic microseconds).
CallOutcome outcomeOf(GDBusMessage *reply, GError *error, gint64 start);

} // namespace Sweep
