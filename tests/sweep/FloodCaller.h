#pragma once
// The flood's caller: one connection of another user (it runs under setpriv) that sends the
// plan's calls with hostile arguments to one service, many at once, and reports how they ended.

#include "CallOutcome.h"
#include "HostileValues.h"
#include "Plan.h"
#include "Report.h"

#include <map>
#include <vector>

namespace Sweep {

class FloodCaller {
public:
    explicit FloodCaller(Plan plan);
    ~FloodCaller();

    void run();

private:
    struct Planned {
        std::size_t method;
        HostileCall call;
    };

    void fill();
    static void onReply(GObject *source, GAsyncResult *result, gpointer data);
    void answered(const CallOutcome &outcome, const Planned &planned);

    Plan m_plan;
    Report m_report;
    Connection m_connection;
    std::vector<Planned> m_calls;
    int m_sent = 0;
    int m_inFlight = 0;
    int m_answered = 0;
    int m_serviceErrors = 0;
    int m_refused = 0;
    int m_timedOut = 0;
    int m_failed = 0;
    double m_slowest = 0;
    std::map<std::string, int> m_busErrors;
    std::map<std::string, std::string> m_busMessages;
    gint64 m_start = 0;
    GMainLoop *m_loop;
    int m_nullDevice;
};

} // namespace Sweep
