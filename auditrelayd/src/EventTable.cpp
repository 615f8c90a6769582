/*
 * Builds the table of event types on first use and fills it, with the process-wide settings, from
 * a key file. load_config reports names it does not know, then reads the general options and the
 * sections of the supported types; a bad value is logged and passed over, and an unloadable file
 * is what makes it fail. Table and settings are function-local statics handed out by mutable
 * reference without a lock, so loading must not run beside readers in other threads. Values are
 * laid over the present ones: reset_event_table has to come before a second load, or the id lists
 * grow.
 */
#include "EventTable.h"

#include "KeyFile.h"

#include <algorithm>
#include <cerrno>
#include <common/DisplayText.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <grp.h>
#include <initializer_list>
#include <pwd.h>

namespace Auditrelayd {
namespace {

// The position of a name is the id of its type, so a name may not be moved or inserted in the
// middle: EventTypeId counts on 22 being end-of-log-file and 45 being user-change. The names are
// also the section names of the configuration file. A surplus name does not compile, but a missing
// one does and leaves a null at the end, which strcmp would then be given.
constexpr const char *TypeNames[EventTypeCount] = {
    "login-successful",
    "devlock-on",
    "devlock-attempts-expired",
    "login-failed",
    "outdated-pass",
    "pass-change",
    "integrity-check-start",
    "integrity-check-successful",
    "integrity-failed",
    "outdating-pass",
    "device-blocked",
    "integrity-init",
    "new-package-installed",
    "package-upgraded",
    "package-removed",
    "package-failed",
    "added-usb-storage-device",
    "removed-usb-storage-device",
    "added-mmc-storage-device",
    "removed-mmc-storage-device",
    "added-token-device",
    "removed-token-device",
    "end-of-log-file",
    "rebooted",
    "shutdown",
    "started-up",
    "crashed",
    "restarted-incorrectly",
    "iptables-rules-added",
    "iptables-rules-failure",
    "auditrelayd-started",
    "auditrelayd-stopped",
    "audit-cfg-changed",
    "send-log-user-id",
    "time-changed",
    "app-crashed",
    "third-party-info",
    "third-party-warn",
    "third-party-debug",
    "third-party-alert",
    "audit-eacces",
    "package-failed-validation",
    "package-failed-zylcert",
    "package-failed-rpm",
    "user-create",
    "user-change",
    "user-remove",
    "auth-2fa-init",
    "auth-2fa-success",
    "auth-2fa-failed",
    "checklist-success",
    "checklist-failed",
    "av-service-started",
    "av-service-stopped",
    "av-application-started",
    "av-application-stopped",
    "av-scan-started",
    "av-scan-finished",
    "av-update-finished",
    "av-audit-started",
    "av-audit-stopped",
    "av-threat-detected",
    "av-info",
    "av-error",
    "av-scan-postponed",
    "tee-started",
    "tee-store-locked",
    "tee-store-unlocked",
    "tee-normal-boot",
    "tee-intrusion-detected",
    "tee-password-skipped",
    "tee-password-changed",
    "tee-password-reset",
    "tee-password-ok",
    "log-viewer-started",
    "integrity-3rdparty-failed",
    "password-policy-changed",
    "user-policy-changed",
    "developer-mode-enabled",
    "remote-login-enabled",
    "remote-login-disabled",
    "superuser-password-changed",
    "terminal-enabled",
    "terminal-disabled",
    "sd-drive-mounted",
    "sd-drive-unmounted",
    "usb-drive-mounted",
    "usb-drive-unmounted",
    "mtp-mode-on",
    "mtp-mode-off",
    "usb-ssh-mode-on",
    "usb-ssh-mode-off",
    "auth-factors-changed",
    "tee-using-existed-huk",
    "printer-added",
    "printer-removed",
    "smartcard-binded",
    "smartcard-unbinded",
    "smartcard-error",
    "smartcard-warning",
    "auth-failed",
    "auth-successful",
    "security-policy-changed",
    "auth-over-http-allowed",
    "auth-over-http-denied",
    "app-attestation-ok",
    "app-attestation-failed",
    "device-attestation-ok",
    "device-attestation-failed",
    "tee-boot-normal",
    "tee-boot-error",
    "tee-crypto-error",
    "tee-generic-info",
    "tee-generic-warn",
    "tee-generic-alert",
    "tee-ta-sign-not-verified",
    "tee-ta-generic-info",
    "tee-ta-generic-warn",
    "tee-ta-generic-alert",
    "usb-whitelist-activated",
    "usb-whitelist-deactivated",
    "usb-whitelist-changed",
    "reset-activated",
    "reset-finished",
    "reset-failed",
};

// Both ends belong to the range: {36, 39} covers four ids, {11, 11} a single one.
struct IdRange {
    std::uint32_t first;
    std::uint32_t last;
};

// These types keep their names because removing one would shift the ids behind it. find_event_type
// does not find them and load_config passes over their sections, yet checkNames compares with
// their names to tell an unsupported event from an unknown section.
constexpr IdRange Unsupported[] = {{11, 11}, {15, 15}, {26, 26}, {33, 33}, {36, 39}, {66, 68}, {70, 73}, {93, 93}};

// Types that get RoleSystem; the others have a null role. The ranges are independent of
// Unsupported: 69 lies in {65, 73} and in no unsupported range, so it is supported with the role,
// while 70 has the role and is unsupported.
constexpr IdRange SystemRole[] = {{6, 8},   {10, 15}, {22, 26}, {28, 31}, {40, 43},  {47, 49},
                                  {65, 73}, {75, 75}, {78, 81}, {92, 99}, {102, 124}};

template <std::size_t N>
bool inRanges(const IdRange (&ranges)[N], std::uint32_t id)
{
    for (const auto &range : ranges) {
        if (id >= range.first && id <= range.last)
            return true;
    }
    return false;
}

struct SourceName {
    const char *name;
    std::uint32_t value;
};

// Used in both directions: readSources turns a name into its bits, source_name turns an exact
// value back into a name.
constexpr SourceName Sources[] = {
    {"all", SOURCE_ALL}, {"daemon", SOURCE_DAEMON}, {"process", SOURCE_PROCESS}, {"kernel", SOURCE_KERNEL}};

std::array<EventTypeEntry, EventTypeCount> makeTable()
{
    // The member initializers leave a type disabled, open to all sources and with empty id lists,
    // so nothing is enabled until load_config reads its section.
    std::array<EventTypeEntry, EventTypeCount> table;
    for (std::uint32_t id = 0; id < EventTypeCount; ++id) {
        table[id].id = id;
        table[id].supported = !inRanges(Unsupported, id);
        table[id].name = TypeNames[id];
        table[id].role = inRanges(SystemRole, id) ? RoleSystem : nullptr;
    }
    return table;
}

// Accepts a null error, printing <UNKNOWN> and -1 instead. The error stays with the caller, who
// has to clear it.
void warnUnreadable(const char *group, const char *key, const GError *error)
{
    g_warning("Can't read the value of the config-file option [%s]: \"%s\": %s (%d)", group, key,
              error ? error->message : "<UNKNOWN>", error ? error->code : -1);
}

// A whole decimal number that fits an id; "-1" and the like are left to the name lookup.
bool readId(const char *text, std::uint32_t *id)
{
    // strtoull would skip leading blanks and accept a sign, turning -1 into a huge number, so the
    // first character has to be a digit. An empty item ends here as well.
    if (!g_ascii_isdigit(text[0]))
        return false;
    // strtoull reports overflow through errno and does not reset it on success, so a leftover
    // error would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The largest 32-bit value is refused because it is AnyUser: 4294967294 is accepted, while
    // 4294967295 goes on to the name lookup and cannot act as the asterisk. Trailing text, as in
    // 12abc, sends the item there too.
    if (errno != 0 || *end != '\0' || value >= 0xFFFFFFFFull)
        return false;
    *id = static_cast<std::uint32_t>(value);
    return true;
}

// Takes the mode without regard to case. When the key is missing or holds another word, the
// setting stays as it was, which is enforcing in a fresh or reset state.
void readMode(GKeyFile *file)
{
    GError *error = nullptr;
    gchar *value = g_key_file_get_string(file, "General", "Mode", &error);
    if (!value) {
        warnUnreadable("General", "Mode", error);
        g_clear_error(&error);
        g_warning("Using default mode: %s.", mode_name(settings().mode));
        return;
    }
    if (g_ascii_strcasecmp(value, "permissive") == 0 || g_ascii_strcasecmp(value, "enforcing") == 0) {
        settings().mode = g_ascii_strcasecmp(value, "permissive") == 0 ? Mode::Permissive : Mode::Enforcing;
        g_info("Using mode: %s.", mode_name(settings().mode));
    } else {
        g_warning("Wrong value of the config-file option [%s]: \"%s\": \"%s\"", "General", "Mode", value);
        g_warning("Using default mode: %s.", mode_name(settings().mode));
    }
    g_free(value);
}

void readLogSize(GKeyFile *file)
{
    GError *error = nullptr;
    gchar *value = g_key_file_get_string(file, "General", "Log-size", &error);
    if (!value) {
        warnUnreadable("General", "Log-size", error);
        g_clear_error(&error);
        return;
    }
    errno = 0;
    // Base 0 also reads hexadecimal and octal: 0x100000 gives 1048576 bytes, reported as 1024KB.
    // Text behind the number is ignored, so 64M reads as 64 and is then turned down by
    // set_log_file_size as too small.
    const long long size = std::strtoll(value, nullptr, 0);
    g_free(value);
    // strtoll returns 0 for text without a number, so a literal 0 is reported the same way, and
    // the size in force stays.
    if (size == 0) {
        g_warning("Can't convert the value of the config-file option [%s]: \"%s\": %s (%d)", "General", "Log-size",
                  "<UNKNOWN>", -1);
        return;
    }
    // Sizes out of bounds become -1 before the cast, because long can be narrower than long long
    // and a huge value could wrap into the accepted range. -1 is below the minimum, so
    // set_log_file_size refuses it.
    set_log_file_size(size > MaxLogFileSize || size < 0 ? -1 : static_cast<long>(size));
}

// Each bad value is named with its line: the file is read again by the client at each attempt, and
// a line tells which of several groups it is in.
struct Configured {
    GKeyFile *file;
    const KeyFileLines &lines;
    const char *path;
};

// Appends the ids of one list to out. Numbers are taken as they are, without asking whether such
// an account exists; a name that the lookup does not find is warned about and left out, and the
// rest of the list still counts. A missing key gives a count of 0 and a null list, which
// g_strfreev accepts, so out stays unchanged.
void readIds(const Configured &config, const EventTypeEntry &entry, const char *key, bool users,
             std::vector<std::uint32_t> &out)
{
    gsize count = 0;
    gchar **items = g_key_file_get_string_list(config.file, entry.name, key, &count, nullptr);
    const std::size_t line = config.lines.key(entry.name, key);
    for (gsize i = 0; i < count; ++i) {
        const char *item = items[i];
        std::uint32_t id = 0;
        if (readId(item, &id)) {
            out.push_back(id);
        } else if (users && std::strcmp(item, "*") == 0) {
            // The asterisk has this meaning for users alone; in the Groups list it is looked up as
            // the name of a group.
            out.push_back(AnyUser);
        } else if (users) {
            // The result lies in storage that a later getpwnam call may overwrite, so the id is
            // copied out at once.
            const passwd *user = getpwnam(item);
            if (user)
                out.push_back(user->pw_uid);
            else
                warn_config_once(config.path, "Wrong user \"%s\" in config-file for event \"%s\" (line %zu). Skipping.",
                                 Common::displayText(item).c_str(), entry.name, line);
        } else {
            const group *found = getgrnam(item);
            if (found)
                out.push_back(found->gr_gid);
            else
                warn_config_once(config.path,
                                 "Wrong group \"%s\" in config-file for event \"%s\" (line %zu). Skipping.",
                                 Common::displayText(item).c_str(), entry.name, line);
        }
    }
    g_strfreev(items);
}

// Joins the bits of the listed names, compared without regard to case: "daemon;kernel" gives 1 | 4
// = 5, and "all" sets every bit. An unknown name is warned about and adds nothing.
void readSources(const Configured &config, EventTypeEntry &entry)
{
    gsize count = 0;
    gchar **items = g_key_file_get_string_list(config.file, entry.name, "Sources", &count, nullptr);
    std::uint32_t mask = 0;
    for (gsize i = 0; i < count; ++i) {
        bool known = false;
        for (const auto &source : Sources) {
            if (g_ascii_strcasecmp(items[i], source.name) == 0) {
                mask |= source.value;
                known = true;
                break;
            }
        }
        if (!known)
            warn_config_once(config.path, "Unknown source \"%s\" for event \"%s\" (line %zu).",
                             Common::displayText(items[i]).c_str(), entry.name,
                             config.lines.key(entry.name, "Sources"));
    }
    g_strfreev(items);
    // With no known name the mask is 0 and the sources stay as they were, SOURCE_ALL in a fresh
    // table, so a list of misspelt names does not shut the type off.
    if (mask != 0)
        entry.sources = mask;
}

// "Enabled" holds true or false; anything else records nothing, as a missing key does, but is said.
bool readEnabled(const Configured &config, const EventTypeEntry &entry)
{
    GError *error = nullptr;
    const gboolean enabled = g_key_file_get_boolean(config.file, entry.name, "Enabled", &error);
    if (error && !g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND)) {
        // The failed boolean read does not hand out the text, so the raw value is fetched for the
        // message; it may be null.
        gchar *value = g_key_file_get_value(config.file, entry.name, "Enabled", nullptr);
        warn_config_once(config.path,
                         "Wrong value of the config-file option [%s]: \"%s\": \"%s\" (line %zu). The event is not "
                         "recorded.",
                         entry.name, "Enabled", Common::displayText(value ? value : "").c_str(),
                         config.lines.key(entry.name, "Enabled"));
        g_free(value);
    }
    g_clear_error(&error);
    return enabled;
}

// The names checkNames accepts in each kind of section. A new option has to be added here as well
// as to its reader, or it is reported as ignored although it is read.
constexpr const char *GeneralKeys[] = {"Mode", "Log-size"};
constexpr const char *AuditKeys[] = {"Rate-limit", "Security-audit-configs"};
constexpr const char *EventKeys[] = {"Enabled", "Users", "Groups", "Sources"};

template <std::size_t N>
bool among(const char *const (&names)[N], const char *name)
{
    for (const char *known : names) {
        if (std::strcmp(known, name) == 0)
            return true;
    }
    return false;
}

// A misspelt group or key is read as nothing at all: each is said once, with its line.
void checkNames(const Configured &config)
{
    gchar **groups = g_key_file_get_groups(config.file, nullptr);
    for (gchar **name = groups; *name; ++name) {
        const std::string shown = Common::displayText(*name);
        const std::size_t line = config.lines.group(*name);
        // Checks a key of the current section. It stays null in the branches that continue, so it
        // is set whenever the key loop below is reached. The lambdas capture nothing, which is
        // what lets them convert to a plain function pointer.
        bool (*known)(const char *) = nullptr;
        if (std::strcmp(*name, "General") == 0) {
            known = [](const char *key) { return among(GeneralKeys, key); };
        } else if (std::strcmp(*name, "audit") == 0) {
            known = [](const char *key) { return among(AuditKeys, key); };
        } else if (std::strcmp(*name, "audit-rules") == 0) {
            // The keys of this section are not compared with a fixed list.
            continue;
        } else if (find_event_type(*name) >= 0) {
            known = [](const char *key) { return among(EventKeys, key); };
        } else {
            // Supported names were caught by the branch above, so a match in the whole table can
            // here mean just an unsupported type.
            const bool unsupported =
                std::any_of(event_types().begin(), event_types().end(),
                            [&](const EventTypeEntry &entry) { return std::strcmp(entry.name, *name) == 0; });
            warn_config_once(config.path,
                             unsupported ? "Section [%s] at line %zu of the config-file \"%s\" names an event that is "
                                           "not supported. Ignoring it."
                                         : "Unknown section [%s] at line %zu of the config-file \"%s\". Ignoring it.",
                             shown.c_str(), line, config.path);
            continue;
        }
        gchar **keys = g_key_file_get_keys(config.file, *name, nullptr, nullptr);
        for (gchar **key = keys; key && *key; ++key) {
            if (!known(*key))
                warn_config_once(config.path,
                                 "Unknown option \"%s\" in section [%s] at line %zu of the config-file \"%s\". "
                                 "Ignoring it.",
                                 Common::displayText(*key).c_str(), shown.c_str(), config.lines.key(*name, *key),
                                 config.path);
        }
        g_strfreev(keys);
    }
    g_strfreev(groups);
}

} // namespace

std::array<EventTypeEntry, EventTypeCount> &event_types()
{
    // One table for the whole process, built on the first call. An entry's index equals its id, so
    // a known id can be used as a subscript.
    static std::array<EventTypeEntry, EventTypeCount> table = makeTable();
    return table;
}

Settings &settings()
{
    static Settings values;
    return values;
}

void reset_event_table()
{
    // Both objects are assigned in place: references to the table and the settings stay valid, but
    // iterators into the users and groups lists do not.
    event_types() = makeTable();
    settings() = Settings();
}

int load_config(const char *path)
{
    KeyFileLines lines;
    GKeyFile *file = read_key_file(path, &lines);
    // Nothing has been changed up to here, so a failed load leaves the previous table and settings
    // whole.
    if (!file)
        return -1;
    const Configured config{file, lines, path};
    checkNames(config);
    readMode(file);
    readLogSize(file);
    for (auto &entry : event_types()) {
        if (!entry.supported)
            continue;
        // Most files name only the few events they record: a line for each of the others would
        // bury what matters on every run of the command-line client.
        if (!g_key_file_has_group(file, entry.name)) {
            g_debug("Can't find section [%s] in the config-file.", entry.name);
            continue;
        }
        // Enabled is overwritten, ids are appended, and sources are replaced if a known one is
        // named. A type whose section is absent keeps what it had.
        entry.enabled = readEnabled(config, entry);
        readIds(config, entry, "Users", true, entry.users);
        readIds(config, entry, "Groups", false, entry.groups);
        readSources(config, entry);
    }
    g_key_file_free(file);
    return 0;
}

void set_log_file_size(long size)
{
    // The limits are in bytes and both are accepted themselves. A refused size leaves the present
    // setting alone. The default of 52428800 would be printed as 51200KB.
    if (size >= MinLogFileSize && size <= MaxLogFileSize) {
        settings().logFileSize = size;
        std::printf("Using log file size: %ldKB\n", size / 1024);
    } else {
        std::printf("Log file size should be between 128 KB and 1 GB. Falling back to default.\n");
    }
    std::fflush(stdout);
}

// An unsupported type gives -1 just like an unknown or null name, so callers need no check of
// their own for support. Unlike modes and sources, the name has to match in case.
int find_event_type(const char *name)
{
    if (!name)
        return -1;
    for (const auto &entry : event_types()) {
        if (entry.supported && std::strcmp(entry.name, name) == 0)
            return static_cast<int>(entry.id);
    }
    return -1;
}

void show_events(std::FILE *out)
{
    std::fprintf(out, "Supported events identifiers:\n");
    for (const auto &entry : event_types()) {
        if (entry.supported)
            std::fprintf(out, "        %s\n", entry.name);
    }
    std::fflush(out);
}

// Empties the users and groups of the whole table; the enabled flags, the sources and the settings
// stay.
void free_event_lists()
{
    for (auto &entry : event_types()) {
        entry.users = {};
        entry.groups = {};
    }
}

bool valid_level(unsigned level)
{
    // Levels are single bits but do not combine: 3 has no name and is as invalid as 0.
    return level_name(level) != nullptr;
}

const char *level_name(unsigned level)
{
    switch (level) {
    case INFO_LEVEL:
        return "INFO_LEVEL";
    case WARN_LEVEL:
        return "WARN_LEVEL";
    case DEBUG_LEVEL:
        return "DEBUG_LEVEL";
    case ALERT_LEVEL:
        return "ALERT_LEVEL";
    default:
        return nullptr;
    }
}

std::uint8_t level_from_name(const char *name)
{
    // A null name matches nothing and ends at 0, which is free to mean failure because it is no
    // level.
    for (const unsigned level : {INFO_LEVEL, WARN_LEVEL, DEBUG_LEVEL, ALERT_LEVEL}) {
        if (name && std::strcmp(name, level_name(level)) == 0)
            return static_cast<std::uint8_t>(level);
    }
    return 0;
}

const char *source_name(std::uint32_t source)
{
    // The value is not taken apart into bits: 2 gives "process", but 3, daemon and process
    // together, gives "<UNKNOWN>".
    for (const auto &entry : Sources) {
        if (entry.value == source)
            return entry.name;
    }
    return "<UNKNOWN>";
}

const char *mode_name(Mode mode)
{
    return mode == Mode::Permissive ? "permissive" : "enforcing";
}

} // namespace Auditrelayd
