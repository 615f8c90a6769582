#include "ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <utility>

namespace Auditrelayd {
namespace {

constexpr std::size_t MaxStatusSize = 1024 * 1024 - 1;
// Descriptors kept for callers' /proc files at most: beyond that, files are opened for each read,
// so that many connections cannot use up the daemon's descriptors.
constexpr int MaxKeptFiles = 512;
int keptFiles = 0;
constexpr const char *DbusProxyPath = "/usr/bin/xdg-dbus-proxy";
constexpr const char *Boosters[] = {"/usr/libexec/spawnhubd/booster-kvarda-qt5", "/usr/libexec/spawnhubd/booster-qt5"};
constexpr const char *ParentRulePrograms[] = {DaemonPath, "/usr/bin/dbus-send"};
constexpr const char *SandboxInterface = "org.kestraneos.kestjailed";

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

std::string procPath(pid_t pid, const char *name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The application named in the proxy's reply, or nothing with `error` set, after the warning.
std::optional<std::string> sandboxReplyExe(GVariant *reply, GError **error)
{
    const char *exe = nullptr;
    GVariant *dict = reply ? g_variant_get_child_value(reply, 0) : nullptr;
    if (dict)
        g_variant_lookup(dict, "exe", "&s", &exe);
    std::optional<std::string> result;
    if (exe)
        result = valid_utf8_prefix(exe, MaxPathText);
    if (dict)
        g_variant_unref(dict);
    if (reply)
        g_variant_unref(reply);
    if (result)
        return result;
    if (!g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_warning("Couldn't get kestjailed application path: %s", *error ? (*error)->message : Unknown);
    if (!*error)
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The sandboxed application cannot be identified");
    return std::nullopt;
}

// Reads one process, then its parent when the parent rule asks for it.
bool collectOne(ProcessFiles &files, ProcessFiles &parentFiles, pid_t pid, proc_info &info, bool followParent,
                SandboxStep *sandbox)
{
    if (pid == -1)
        return false;
    info.pid = pid;
    std::string status;
    if (!files.status(status)) {
        g_debug("fopen(\"%s\"): %s", procPath(pid, "status").c_str(), g_strerror(errno));
        return false;
    }
    parseStatus(status, pid, info);

    const std::string exePath = procPath(pid, "exe");
    char link[MaxPathText + 1];
    const ssize_t length = readlink(exePath.c_str(), link, MaxPathText);
    if (length >= 0)
        info.exe = valid_utf8_prefix(std::string(link, static_cast<std::size_t>(length)), MaxPathText);
    else if (errno != ENOENT)
        g_debug("readlink(\"%s\"): %s", exePath.c_str(), g_strerror(errno));

    if (sandbox && info.exe == DbusProxyPath) {
        if (sandbox->exe) {
            info.exe = *sandbox->exe;
        } else if (!sandbox->useProcess) {
            sandbox->asked = true;
            return false;
        }
    }
    for (const char *booster : Boosters) {
        if (info.exe != booster)
            continue;
        std::string argument;
        if (files.firstArgument(argument))
            info.exe = valid_utf8_prefix(argument, MaxPathText);
        else
            g_debug("booster fopen(\"%s\"): %s", procPath(pid, "cmdline").c_str(), g_strerror(errno));
        break;
    }
    if (followParent) {
        for (const char *program : ParentRulePrograms) {
            if (info.exe != program)
                continue;
            if (parentFiles.pid() != info.ppid)
                parentFiles = ProcessFiles(info.ppid, files.kept());
            ProcessFiles none;
            return collectOne(parentFiles, none, info.ppid, info, false, sandbox);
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

ProcessFiles::ProcessFiles(pid_t pid, bool keep)
    : m_pid(pid)
    , m_keep(keep)
{
}

ProcessFiles::ProcessFiles(ProcessFiles &&other) noexcept
    : m_pid(other.m_pid)
    , m_keep(other.m_keep)
    , m_status(std::exchange(other.m_status, -1))
    , m_cmdline(std::exchange(other.m_cmdline, -1))
{
}

ProcessFiles &ProcessFiles::operator=(ProcessFiles &&other) noexcept
{
    if (this != &other) {
        close();
        m_pid = other.m_pid;
        m_keep = other.m_keep;
        m_status = std::exchange(other.m_status, -1);
        m_cmdline = std::exchange(other.m_cmdline, -1);
    }
    return *this;
}

ProcessFiles::~ProcessFiles()
{
    close();
}

void ProcessFiles::close()
{
    for (int *fd : {&m_status, &m_cmdline}) {
        if (*fd >= 0) {
            ::close(*fd);
            --keptFiles;
        }
        *fd = -1;
    }
}

// A kept file is read again from its start, which makes /proc fill it anew.
bool ProcessFiles::read(const char *name, int &fd, std::size_t limit, std::string &text)
{
    text.clear();
    int used = fd;
    if (used < 0) {
        used = open(procPath(m_pid, name).c_str(), O_RDONLY | O_CLOEXEC);
        if (used < 0)
            return false;
    }
    char buffer[4096];
    bool ok = true;
    while (text.size() < limit) {
        const ssize_t count =
            pread(used, buffer, std::min(sizeof buffer, limit - text.size()), static_cast<off_t>(text.size()));
        if (count < 0)
            ok = false;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    const int saved = errno;
    if (used != fd && m_keep && ok && keptFiles < MaxKeptFiles) {
        fd = used;
        ++keptFiles;
    } else if (used != fd) {
        ::close(used);
    }
    errno = saved;
    return ok;
}

bool ProcessFiles::status(std::string &text)
{
    return read("status", m_status, MaxStatusSize, text);
}

bool ProcessFiles::firstArgument(std::string &text)
{
    if (!read("cmdline", m_cmdline, MaxPathText, text))
        return false;
    text.resize(std::strlen(text.c_str()));
    return true;
}

bool collect_process(ProcessFiles &files, ProcessFiles &parentFiles, pid_t pid, proc_info &info, bool followParent,
                     SandboxStep *sandbox)
{
    return collectOne(files, parentFiles, pid, info, followParent, sandbox);
}

bool collect_proc_info(pid_t pid, proc_info &info, bool followParent)
{
    ProcessFiles files(pid, false);
    ProcessFiles parentFiles;
    return collectOne(files, parentFiles, pid, info, followParent, nullptr);
}

void ask_sandbox_proxy(GDBusConnection *connection, const char *sender, GCancellable *cancellable,
                       GAsyncReadyCallback done, gpointer data)
{
    g_dbus_connection_call(connection, sender, "/", SandboxInterface, "Identify", nullptr, G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, IdentifyTimeoutMs, cancellable, done, data);
}

std::optional<std::string> sandbox_answer(GDBusConnection *connection, GAsyncResult *result, GError **error)
{
    return sandboxReplyExe(g_dbus_connection_call_finish(connection, result, error), error);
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
    read_peer_credentials(reply, pid, uid, gids);
    g_variant_unref(reply);
    return true;
}

void read_peer_credentials(GVariant *reply, std::int32_t *pid, std::int32_t *uid, std::vector<std::uint32_t> *gids)
{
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
