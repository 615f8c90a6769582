#include "ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

namespace Auditrelayd {
namespace {

constexpr std::size_t MaxStatusSize = 1024 * 1024 - 1;
constexpr const char *DbusProxyPath = "/usr/bin/xdg-dbus-proxy";
constexpr const char *Boosters[] = {"/usr/libexec/spawnhubd/booster-kvarda-qt5", "/usr/libexec/spawnhubd/booster-qt5"};
constexpr const char *ParentRulePrograms[] = {DaemonPath, "/usr/bin/dbus-send"};

std::string readFile(const std::string &path, std::size_t limit, bool *opened)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    *opened = fd >= 0;
    if (fd < 0)
        return text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t count = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
}

// The text after "<tag>" and any blanks, or nullptr.
const char *afterTag(const std::string &status, const char *tag)
{
    const std::size_t at = status.find(tag);
    if (at == std::string::npos)
        return nullptr;
    const char *p = status.c_str() + at + std::strlen(tag);
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

bool readUnsigned(const char *&p, int base, unsigned long long *value)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!g_ascii_isxdigit(*p))
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoull(p, &end, base);
    if (errno != 0 || end == p)
        return false;
    p = end;
    return true;
}

bool readFour(const std::string &status, const char *tag, std::uint32_t *fields[4])
{
    const char *p = afterTag(status, tag);
    if (!p)
        return false;
    unsigned long long values[4];
    for (auto &value : values) {
        if (!readUnsigned(p, 10, &value))
            return false;
    }
    for (int i = 0; i < 4; ++i)
        *fields[i] = static_cast<std::uint32_t>(values[i]);
    return true;
}

void parseStatus(const std::string &status, pid_t pid, proc_info &info)
{
    const char *p = afterTag(status, "\nPPid:");
    char *end = nullptr;
    const long ppid = p ? std::strtol(p, &end, 10) : 0;
    if (p && end != p)
        info.ppid = static_cast<std::int32_t>(ppid);
    else
        g_debug("Can't parse PPid line of /proc/%d/status.", pid);

    p = afterTag(status, "Name:");
    if (p) {
        const char *lineEnd = std::strchr(p, '\n');
        const std::size_t length = lineEnd ? static_cast<std::size_t>(lineEnd - p) : std::strlen(p);
        info.exe = valid_utf8_prefix(std::string(p, length), MaxPathText);
    } else {
        g_debug("Can't parse Name line of /proc/%d/status.", pid);
    }

    std::uint32_t *uids[4] = {&info.ruid, &info.euid, &info.suid, &info.fsuid};
    if (!readFour(status, "\nUid:", uids))
        g_debug("Can't parse Uid line of /proc/%d/status.", pid);
    std::uint32_t *gids[4] = {&info.rgid, &info.egid, &info.sgid, &info.fsgid};
    if (!readFour(status, "\nGid:", gids))
        g_debug("Can't parse Gid line of /proc/%d/status.", pid);

    p = afterTag(status, "\nGroups:");
    if (p) {
        info.groups.clear();
        unsigned long long group = 0;
        while (*p != '\n' && *p != '\0' && readUnsigned(p, 10, &group)) {
            info.groups.push_back(static_cast<std::uint32_t>(group));
            if (info.groups.size() == MaxGroups) {
                g_warning("Suspicious process %d (%s) with more than %lu supplementary groups", pid, info.exe.c_str(),
                          static_cast<unsigned long>(MaxGroups));
                break;
            }
        }
    } else {
        g_debug("Can't parse Groups line of /proc/%d/status.", pid);
    }

    p = afterTag(status, "\nCapEff:");
    unsigned long long caps = 0;
    if (p && readUnsigned(p, 16, &caps))
        info.cap_effective = caps;
    else
        g_debug("Can't parse CapEff line of /proc/%u/status.", static_cast<unsigned>(pid));
}

// Asks the sandbox's bus proxy which application it serves; answers the call itself on failure.
bool identifySandboxed(GDBusMethodInvocation *invocation, proc_info &info)
{
    GDBusMessage *message = g_dbus_method_invocation_get_message(invocation);
    if (!message) {
        g_warning("Couldn't get a invocation message");
        return false;
    }
    const char *sender = g_dbus_message_get_sender(message);
    if (!sender) {
        g_warning("Couldn't get message sender");
        return false;
    }
    GError *error = nullptr;
    GVariant *reply = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus) {
        reply = g_dbus_connection_call_sync(bus, sender, "/", "org.kestraneos.kestjailed", "Identify", nullptr,
                                            G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_object_unref(bus);
    }
    const char *exe = nullptr;
    GVariant *dict = reply ? g_variant_get_child_value(reply, 0) : nullptr;
    if (dict)
        g_variant_lookup(dict, "exe", "&s", &exe);
    if (exe)
        info.exe = valid_utf8_prefix(exe, MaxPathText);
    if (dict)
        g_variant_unref(dict);
    if (reply)
        g_variant_unref(reply);
    if (exe)
        return true;
    g_warning("Couldn't get kestjailed application path: %s", error ? error->message : Unknown);
    if (error)
        g_dbus_method_invocation_return_gerror(invocation, error);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The sandboxed application cannot be identified");
    g_clear_error(&error);
    return false;
}

bool collectOne(GDBusMethodInvocation *invocation, pid_t pid, proc_info &info, bool followParent, bool *answered,
                int depth)
{
    if (pid == -1)
        return false;
    info.pid = pid;
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    bool opened = false;
    const std::string status = readFile(statusPath, MaxStatusSize, &opened);
    if (!opened) {
        g_debug("fopen(\"%s\"): %s", statusPath.c_str(), g_strerror(errno));
        return false;
    }
    parseStatus(status, pid, info);

    const std::string exePath = "/proc/" + std::to_string(pid) + "/exe";
    char link[MaxPathText + 1];
    const ssize_t length = readlink(exePath.c_str(), link, MaxPathText);
    if (length >= 0)
        info.exe = valid_utf8_prefix(std::string(link, static_cast<std::size_t>(length)), MaxPathText);
    else if (errno != ENOENT)
        g_debug("readlink(\"%s\"): %s", exePath.c_str(), g_strerror(errno));

    if (invocation && info.exe == DbusProxyPath && !identifySandboxed(invocation, info)) {
        *answered = true;
        return false;
    }
    for (const char *booster : Boosters) {
        if (info.exe != booster)
            continue;
        const std::string cmdlinePath = "/proc/" + std::to_string(pid) + "/cmdline";
        const std::string cmdline = readFile(cmdlinePath, MaxPathText, &opened);
        if (opened)
            info.exe = valid_utf8_prefix(cmdline.substr(0, cmdline.find('\0')), MaxPathText);
        else
            g_debug("booster fopen(\"%s\"): %s", cmdlinePath.c_str(), g_strerror(errno));
        break;
    }
    if (followParent && depth == 0) {
        for (const char *program : ParentRulePrograms) {
            if (info.exe == program)
                return collectOne(invocation, info.ppid, info, false, answered, depth + 1);
        }
    }
    return true;
}

} // namespace

SenderIdentity SenderIdentity::self()
{
    SenderIdentity identity;
    identity.ruid = getuid();
    identity.euid = geteuid();
    identity.gids = {getgid(), getegid()};
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            identity.gids.push_back(groups[static_cast<std::size_t>(i)]);
    }
    return identity;
}

bool collect_proc_info(GDBusMethodInvocation *invocation, pid_t pid, proc_info &info, bool followParent, bool *answered)
{
    bool replied = false;
    const bool collected = collectOne(invocation, pid, info, followParent, &replied, 0);
    if (answered)
        *answered = replied;
    return collected;
}

bool get_peer_credentials(GDBusMethodInvocation *invocation, std::int32_t *pid, std::int32_t *uid,
                          std::vector<std::uint32_t> *gids)
{
    if (pid)
        *pid = -1;
    if (uid)
        *uid = -1;
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(g_dbus_method_invocation_get_connection(invocation), "org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionCredentials",
                                    g_variant_new("(s)", g_dbus_method_invocation_get_sender(invocation)),
                                    G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_debug("Couldn't get D-Bus peer credentials: %s", error->message);
        g_clear_error(&error);
        return false;
    }
    GVariant *dict = g_variant_get_child_value(reply, 0);
    guint32 value = 0;
    if (pid && g_variant_lookup(dict, "ProcessID", "u", &value))
        *pid = static_cast<std::int32_t>(value);
    if (uid && g_variant_lookup(dict, "UnixUserID", "u", &value))
        *uid = static_cast<std::int32_t>(value);
    GVariant *groups = gids ? g_variant_lookup_value(dict, "UnixGroupIDs", G_VARIANT_TYPE("au")) : nullptr;
    if (groups) {
        gsize count = 0;
        const auto *items = static_cast<const guint32 *>(g_variant_get_fixed_array(groups, &count, sizeof(guint32)));
        gids->assign(items, items + count);
        g_variant_unref(groups);
    }
    g_variant_unref(dict);
    g_variant_unref(reply);
    return true;
}

std::string valid_utf8_prefix(const std::string &text, std::size_t maxBytes)
{
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    if (result.size() <= maxBytes)
        return result;
    const char *start = result.c_str();
    const char *cut = g_utf8_find_prev_char(start, start + maxBytes + 1);
    while (cut && static_cast<std::size_t>(cut - start) > maxBytes)
        cut = g_utf8_find_prev_char(start, cut);
    result.resize(cut ? static_cast<std::size_t>(cut - start) : 0);
    return result;
}

} // namespace Auditrelayd
