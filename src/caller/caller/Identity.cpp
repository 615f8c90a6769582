/*
 * Ties a reported pid and uid to the facts read from the process file system, and withholds those
 * facts when the two don't agree. A read, a later confirmation and a parent lookup each compare
 * start times and then fill or refuse an Identity through one helper. Because a pid can pass to
 * another process, kept facts need confirming again before each later use.
 */
#include "caller/Identity.h"

#include "caller/ProcFiles.h"

namespace Caller {
namespace {

// Clears the facts and the sandbox's program together, so that a refused identity names no program
// at all; the credentials stay for the caller to report.
Identity refused(Identity identity, Refusal refusal, std::string reason)
{
    identity.facts.reset();
    identity.sandboxedProgram.reset();
    identity.refusal = refusal;
    identity.reason = std::move(reason);
    return identity;
}

std::string processName(pid_t pid)
{
    return "process " + std::to_string(pid);
}

// A start time counts whole ticks, so a process that started in the tick of the report passes: only
// a reuse of the id within that tick goes unseen.
bool startedAfter(std::uint64_t startTime, std::chrono::nanoseconds reportedAt)
{
    // At 100 ticks per second a tick is 10 ms, so a report at 12.345 s falls in tick 1234: a start
    // time of 1234 passes and 1235 is refused.
    const auto tick = std::chrono::nanoseconds(std::chrono::seconds(1)) / ProcFiles::ticksPerSecond();
    return startTime > static_cast<std::uint64_t>(reportedAt / tick);
}

} // namespace

Identity Identity::read(const Credentials &credentials, const ReadOptions &options)
{
    Identity identity;
    identity.credentials = credentials;
    if (credentials.pid <= 0)
        return refused(std::move(identity), Refusal::NoProcessId, "no process id reported");
    ProcFiles::Read read = ProcFiles::facts(credentials.pid, options);
    if (!read.facts)
        return refused(std::move(identity), read.refusal, std::move(read.reason));
    const ProcessFacts &facts = *read.facts;
    if (credentials.reportedAt && startedAfter(facts.startTime, *credentials.reportedAt))
        return refused(std::move(identity), Refusal::ProcessIdReused,
                       processName(credentials.pid) + " started after it was reported");
    // The kernel records the effective uid of a connecting process.
    if (facts.uids.effective != credentials.uid)
        return refused(std::move(identity), Refusal::UserDiffers,
                       processName(credentials.pid) + " runs as uid " + std::to_string(facts.uids.effective) +
                           ", not as the reported uid " + std::to_string(credentials.uid));
    // `facts` above refers into `read`, so the move has to come after its last use.
    identity.facts = std::move(read.facts);
    return identity;
}

Identity Identity::confirmed(const ReadOptions &options) const
{
    // An identity without facts has nothing to compare and comes back unchanged, with the refusal
    // it already had.
    if (!facts)
        return *this;
    ProcFiles::Stamp stamp;
    ProcFiles::Read read = ProcFiles::stamp(facts->pid, options.procRoot, stamp);
    if (read.refusal != Refusal::None)
        return refused(*this, read.refusal, std::move(read.reason));
    // Only the stamp is read again: pid and start time together name the process, so the other
    // facts keep the values of the first reading.
    if (stamp.startTime != facts->startTime)
        return refused(*this, Refusal::ProcessIdReused, processName(facts->pid) + " is another process now");
    if (stamp.uids.effective != credentials.uid)
        return refused(*this, Refusal::UserDiffers,
                       processName(facts->pid) + " runs as uid " + std::to_string(stamp.uids.effective) + " now");
    return *this;
}

std::string Identity::program(Scripts scripts) const
{
    if (sandboxedProgram)
        return *sandboxedProgram;
    return facts ? facts->program(scripts) : std::string();
}

Identity Identity::parent(const ReadOptions &options) const
{
    Identity parent;
    // Without the child's facts there is no parent pid, so the parent carries the child's own
    // refusal and reason.
    if (!facts)
        return refused(std::move(parent), refusal, reason);
    parent.credentials.pid = facts->parentPid;
    if (facts->parentPid <= 0)
        return refused(std::move(parent), Refusal::NoProcessId,
                       "process " + std::to_string(facts->pid) + " has no parent");
    ProcFiles::Read read = ProcFiles::facts(facts->parentPid, options);
    if (!read.facts)
        return refused(std::move(parent), read.refusal, std::move(read.reason));
    // Equal start times pass, since a parent and its child may start within the same tick.
    if (read.facts->startTime > facts->startTime)
        return refused(std::move(parent), Refusal::ProcessIdReused,
                       processName(facts->parentPid) + " started after its child");
    // Taking the uid from the facts lets a later confirmed() on the parent compare against it as
    // it would for a reported caller.
    parent.credentials.uid = read.facts->uids.effective;
    parent.facts = std::move(read.facts);
    return parent;
}

} // namespace Caller
