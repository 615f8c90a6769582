#pragma once
// What the conductor (root) hands a caller process, and what a caller reports back: both as JSON,
// the plan in a file and the report as one object per line.

#include <boost/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace Sweep {

/// One method of one object of a service, as introspection showed it.
struct Method {
    std::string bus; // "system" or "session"
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;

    std::string name() const { return interface + "." + member; }
    /// "ru.zyl.PKM.Install at /ru/zyl/PKM of ru.zyl.PKM on the system bus"
    std::string where() const;
};

/// A service process: its program, the logs it writes (each open for the callers at a descriptor
/// they inherit) and the methods the caller is to call.
struct Target {
    std::string program;
    pid_t pid = 0;
    std::vector<std::string> logs;
    std::vector<int> logDescriptors;
    std::vector<Method> methods;
};

struct Plan {
    std::string caller; // "nobody (65534)"
    int timeoutMs = 20000;
    /// Where the caller writes its report.
    int reportDescriptor = -1;
    std::vector<Target> targets;
    /// For a flood: how many calls, how many of them at once, and the calls taken in turn: a
    /// method of the target and the label of one of its hostile calls.
    int calls = 0;
    int inFlight = 0;
    std::vector<std::pair<std::size_t, std::string>> sequence;
};

boost::json::value toJson(const Plan &plan);
Plan planFromJson(const boost::json::value &value);
Plan readPlan(const std::string &file);
void writePlan(const Plan &plan, const std::string &file);

/// How a call ended, as the caller saw it.
enum class Outcome { Answered, ServiceError, BusError, TimedOut, Failed };
const char *nameOf(Outcome outcome);
Outcome outcomeNamed(const std::string &name);

/// Whether an error name says that the caller was refused.
bool isRefusal(const std::string &errorName);

} // namespace Sweep
