/*
 * Turns the identity of a bus caller or a process into the proc_info recorded with an event.
 * process_fields copies the plain facts, and describe_caller applies the naming rules on top of
 * them: booster, then parent, then booster again for the parent. A sandbox proxy is only flagged
 * there; its application is fetched separately by ask_sandbox_proxy, and sandbox_answer reads the
 * result in the completion callback. No state is kept between calls, and program text passes
 * through valid_utf8_prefix before it is stored.
 */
#include "ProcessInfo.h"

#include "caller/Sandbox.h"

#include <algorithm>
#include <common/DisplayText.h>
#include <glib.h>
#include <unistd.h>

namespace Auditrelayd {
namespace {

constexpr const char *Boosters[] = {"/usr/libexec/spawnhubd/booster-kvarda-qt5", "/usr/libexec/spawnhubd/booster-qt5"};
constexpr const char *ParentRulePrograms[] = {DaemonPath, "/usr/bin/dbus-send"};

std::string procPath(pid_t pid, const char *name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// An application started through the booster runs as the booster: its first argument names it.
void applyBooster(const Caller::Identity &identity, proc_info &info)
{
    // Only a full path match counts. The callers test identity.facts first, because it is
    // dereferenced here unchecked. A booster with an empty command line keeps its own path as the
    // program.
    for (const char *booster : Boosters) {
        if (info.exe != booster)
            continue;
        if (!identity.facts->commandLine.empty())
            info.exe = valid_utf8_prefix(identity.facts->commandLine.front(), MaxPathText);
        else
            g_debug("booster fopen(\"%s\"): %s", procPath(identity.facts->pid, "cmdline").c_str(), "no command line");
        return;
    }
}

bool parentRuleProgram(const proc_info &info)
{
    for (const char *program : ParentRulePrograms) {
        if (info.exe == program)
            return true;
    }
    return false;
}

// The application named in the proxy's reply, or nothing with `error` set, after the warning.
std::optional<std::string> sandboxReplyExe(GVariant *reply, GError **error)
{
    // With "&s" this points into the dictionary's memory, so it is copied into result before the
    // dictionary is released. A missing entry, or one that is not a string, leaves it null.
    const char *exe = nullptr;
    GVariant *dict = reply ? g_variant_get_child_value(reply, 0) : nullptr;
    if (dict)
        g_variant_lookup(dict, "exe", "&s", &exe);
    std::optional<std::string> result;
    if (exe)
        result = valid_utf8_prefix(exe, MaxPathText);
    if (dict)
        g_variant_unref(dict);
    // The caller's reference to the reply ends here, whether or not a path was found.
    if (reply)
        g_variant_unref(reply);
    if (result)
        return result;
    // A cancelled call stays silent. A reply without a usable path arrives with *error still null,
    // hence the fallback text here and the error made below: an empty result must come with an
    // error.
    if (!g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_warning("Couldn't get kestjailed application path: %s", *error ? (*error)->message : Unknown);
    if (!*error)
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The sandboxed application cannot be identified");
    return std::nullopt;
}

} // namespace

SenderIdentity SenderIdentity::self()
{
    SenderIdentity identity;
    identity.ruid = getuid();
    identity.euid = geteuid();
    identity.gids = {getgid(), getegid()};
    // Size 0 only asks for the number of groups. If the second call fails it returns -1, the loop
    // does not run, and just the real and effective gid remain.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            identity.gids.push_back(groups[static_cast<std::size_t>(i)]);
    }
    return identity;
}

proc_info process_fields(const Caller::Identity &identity)
{
    proc_info info;
    const Caller::Credentials &reported = identity.credentials;
    if (reported.pid > 0)
        info.pid = static_cast<std::int32_t>(reported.pid);
    if (reported.uid != Caller::InvalidUid)
        info.ruid = info.euid = static_cast<std::uint32_t>(reported.uid);
    // Without facts the other fields keep their defaults. A caller that merely has no process id
    // is not worth a debug line.
    if (!identity.facts) {
        if (identity.refusal != Caller::Refusal::NoProcessId)
            g_debug("Not describing process %d: %s.", info.pid, identity.reason.c_str());
        return info;
    }
    const Caller::ProcessFacts &facts = *identity.facts;
    info.ppid = static_cast<std::int32_t>(facts.parentPid);
    // The facts replace the uid taken from the credentials above, so the real and effective ids
    // may differ from here on.
    info.ruid = facts.uids.real;
    info.euid = facts.uids.effective;
    info.suid = facts.uids.saved;
    info.fsuid = facts.uids.filesystem;
    info.rgid = facts.gids.real;
    info.egid = facts.gids.effective;
    info.sgid = facts.gids.saved;
    info.fsgid = facts.gids.filesystem;
    info.cap_effective = facts.effectiveCapabilities;
    // A process whose program cannot be named (a kernel thread, an ending process) is recorded by
    // the name it gave itself.
    info.exe = valid_utf8_prefix(facts.executable.empty() ? facts.name : facts.executable, MaxPathText);
    // std::min keeps the end iterator in range: 3 groups are all copied, 300 are cut to the first
    // 256.
    info.groups.assign(facts.groups.begin(), facts.groups.begin() + std::min(facts.groups.size(), MaxGroups));
    if (facts.groups.size() >= MaxGroups)
        g_warning("Suspicious process %d (%s) with more than %lu supplementary groups", info.pid,
                  Common::displayText(info.exe).c_str(), static_cast<unsigned long>(MaxGroups));
    return info;
}

proc_info describe_caller(const Caller::Identity &identity, bool followParent, bool *sandboxProxy)
{
    proc_info info = process_fields(identity);
    bool proxy = Caller::Sandbox::isProxy(identity);
    if (identity.facts && !proxy)
        applyBooster(identity, info);
    // This goes up one step only, even if the parent is itself one of these programs. For
    // dbus-send run by a shell, the event gets the shell's pid, ids and path.
    if (followParent && identity.facts && !proxy && parentRuleProgram(info)) {
        const Caller::Identity parent = identity.parent();
        info = process_fields(parent);
        // The child's facts still give the parent's pid, so the number is recorded although the
        // program stays unknown.
        if (!parent.facts)
            info.pid = static_cast<std::int32_t>(identity.facts->parentPid);
        proxy = Caller::Sandbox::isProxy(parent);
        if (parent.facts && !proxy)
            applyBooster(parent, info);
    }
    if (sandboxProxy)
        *sandboxProxy = proxy;
    return info;
}

Caller::Credentials own_credentials()
{
    Caller::Credentials credentials;
    credentials.pid = getpid();
    credentials.uid = geteuid();
    credentials.reportedAt = Caller::Credentials::bootClock();
    return credentials;
}

bool collect_proc_info(const Caller::Credentials &credentials, proc_info &info, bool followParent)
{
    const Caller::Identity identity = Caller::Identity::read(credentials);
    // Nothing has been moved out of info yet, so returning here leaves it unchanged.
    if (!identity.facts)
        return false;
    proc_info described = describe_caller(identity, followParent);
    // describe_caller leaves these two at their defaults, so the values already in info are
    // carried over before it is replaced.
    described.security_context = std::move(info.security_context);
    described.cur_user_uuid = std::move(info.cur_user_uuid);
    info = std::move(described);
    return true;
}

void ask_sandbox_proxy(GDBusConnection *connection, const char *sender, GCancellable *cancellable,
                       GAsyncReadyCallback done, gpointer data)
{
    // GDBus turns a reply of another type into an error, which lets sandboxReplyExe take the first
    // child as a dictionary. The timeout is counted in milliseconds.
    g_dbus_connection_call(connection, sender, Caller::Sandbox::Path, Caller::Sandbox::Interface,
                           Caller::Sandbox::Method, nullptr, G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                           static_cast<int>(Caller::Sandbox::Timeout.count()), cancellable, done, data);
}

std::optional<std::string> sandbox_answer(GDBusConnection *connection, GAsyncResult *result, GError **error)
{
    return sandboxReplyExe(g_dbus_connection_call_finish(connection, result, error), error);
}

std::string valid_utf8_prefix(const std::string &text, std::size_t maxBytes)
{
    // Each replacement character takes three bytes, so the text can grow here; the limit has to be
    // applied afterwards.
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    if (result.size() <= maxBytes)
        return result;
    const char *start = result.c_str();
    // The search begins one byte past the limit so that a character starting exactly at the limit
    // is found and the full length kept. With a limit of 4, "abcd€" is cut at 4, while "abc€" is
    // cut at 3 because byte 4 lies inside the euro sign.
    const char *cut = g_utf8_find_prev_char(start, start + maxBytes + 1);
    while (cut && static_cast<std::size_t>(cut - start) > maxBytes)
        cut = g_utf8_find_prev_char(start, cut);
    result.resize(cut ? static_cast<std::size_t>(cut - start) : 0);
    return result;
}

} // namespace Auditrelayd
