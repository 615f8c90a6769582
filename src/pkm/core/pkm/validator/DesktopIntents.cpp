/*
 * Checks the intents of the sandbox group in effect and then each task or service group, logging
 * every finding through report. It relies on the sandbox validator having run before, since that
 * one sets the flag which makes validate return at once. The permissions of the sandbox group are
 * kept in m_sandboxPermissions first, because each task's permissions are compared with them.
 * Texts are matched against anchored patterns with a length limit. A task's checks all run even
 * after one has failed, so one pass shows all its problems.
 */
#include "validator/DesktopIntents.h"

#include "validator/DesktopGroups.h"
#include "validator/MatchList.h"
#include "validator/messages/IntentsMessages.h"

#include <map>
#include <regex>
#include <set>

namespace Validator {
namespace {

enum IntentsMessage : unsigned {
    TaskKeyDisallowed = 0,
    IntentInvalid = 1,
    IntentNonStandard = 3,
    IntentFlagUnknown = 4,
    TaskGroupInvalid = 5,
    TaskTypeUnsupported = 6,
    ExecutableNameInvalid = 7,
    ExecutableWrongPath = 8,
    TaskPermissionForbidden = 9,
    BaseTaskImplicit = 10,
    TaskPermissionNotInApp = 11,
    ConditionInvalid = 12,
    ConditionUnknown = 13,
    ConditionSubtypeUnknown = 14,
};

constexpr const char *kBaseTaskPermission = "BaseTask";

const std::set<std::string> &taskKeys()
{
    static const std::set<std::string> keys = {"Type", "Exec", "Permissions", "Conditions"};
    return keys;
}

const std::set<std::string> &taskTypes()
{
    static const std::set<std::string> types = {"mdmclient", "periodic",      "push",
                                                "scheduled", "session-start", "worker"};
    return types;
}

const std::set<std::string> &forbiddenTaskPermissions()
{
    static const std::set<std::string> permissions = {"Base", "Audio", "Camera", "Microphone"};
    return permissions;
}

// Maps a condition to the subtypes it may carry. An empty set means the condition takes none, so
// "charging" passes and "charging:wifi" does not.
const std::map<std::string, std::set<std::string>> &taskConditions()
{
    static const std::map<std::string, std::set<std::string>> conditions = {
        {"internet", {"wifi", "ethernet", "cellular", "wifi-or-ethernet"}},
        {"battery-not-low", {}},
        {"charging", {}},
        {"idle", {}},
    };
    return conditions;
}

const std::set<std::string> &standardIntents()
{
    static const std::set<std::string> intents = {"Start", "OpenURI"};
    return intents;
}

const std::set<std::string> &intentFlags()
{
    static const std::set<std::string> flags = {"gui"};
    return flags;
}

// Group 1 is the name, group 2 an optional part after a slash, group 3 the flags with their colon:
// "X-Scan/image:gui" gives "X-Scan", "/image" and ":gui". The lookahead keeps names starting with
// "X-" out of the first alternative; without it "X-scan" would pass as a plain name although a
// capital must follow "X-".
const std::regex &intentPattern()
{
    static const std::regex pattern(
        R"(^((?:(?!X-)[A-Z][A-Za-z0-9-]+)|(?:X-[A-Z][A-Za-z0-9-]+))(\/[A-Za-z][A-Za-z0-9-]+)?(:.*$)?)");
    return pattern;
}

const std::regex &taskGroupPattern()
{
    static const std::regex pattern(R"(^(?:X-Task|X-Service) +([A-Za-z][A-Za-z0-9]+)$)");
    return pattern;
}

const std::regex &conditionPattern()
{
    static const std::regex pattern(R"(^([a-z][a-z0-9-]+)(?::([a-z][a-z0-9-]+))?$)");
    return pattern;
}

const std::regex &executableNamePattern()
{
    static const std::regex pattern(R"(^([A-Za-z][A-Za-z0-9-_]+)$)");
    return pattern;
}

// The regex engine recurses once per character: a text of the package's choosing that is longer
// than any sane entry would exhaust the stack, so it counts as not matching.
bool wholeMatch(const std::string &text, std::smatch &match, const std::regex &pattern)
{
    return text.size() <= Configuration::MatchList::kMaxNameLength && std::regex_match(text, match, pattern);
}

bool wholeMatch(const std::string &text, const std::regex &pattern)
{
    std::smatch match;
    return wholeMatch(text, match, pattern);
}

// Keeps empty pieces and returns at least one: "gui|" gives "gui" and an empty piece, and an empty
// text gives one empty piece. checkIntents reports such pieces as unknown flags.
std::vector<std::string> splitFlags(const std::string &flags)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t bar = flags.find('|'); bar != std::string::npos; bar = flags.find('|', start)) {
        pieces.push_back(flags.substr(start, bar - start));
        start = bar + 1;
    }
    pieces.push_back(flags.substr(start));
    return pieces;
}

} // namespace

DesktopIntents::DesktopIntents(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                               std::shared_ptr<Logger> logger)
    : ISubValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void DesktopIntents::validate(const std::string &packagePath, const std::string &localFile)
{
    if (m_logger->getFlag(Logger::NoSandboxSection))
        return;
    remember(packagePath, localFile);
    m_entry = AppCard::ManifestEntry::fromFilename(localFile);
    if (!m_entry)
        return;
    // Points to one of the string constants in sandboxGroupNames, so it stays valid when m_entry
    // is replaced.
    m_sandboxGroup = DesktopGroups::sandboxGroupOf(*m_entry);
    if (!m_sandboxGroup)
        return;
    // Must be filled before the loop below, where checkTaskPermissions reads it.
    m_sandboxPermissions = m_entry->stringVectorValue(m_sandboxGroup, "Permissions");
    checkIntents(m_entry->stringVectorValue(m_sandboxGroup, "Intents"));

    for (const auto &group : m_entry->groups()) {
        if (!DesktopGroups::isTaskGroup(group))
            continue;
        for (const auto &key : m_entry->groupKeys(group)) {
            if (!taskKeys().contains(key))
                report(TaskKeyDisallowed, {key});
        }
        checkTask({group, m_entry->value(group, "Type"), m_entry->value(group, "Exec"),
                   m_entry->stringVectorValue(group, "Permissions"), m_entry->stringVectorValue(group, "Conditions")});
    }
}

// The fixed answer lets a check log and record failure in one statement, as in "clean =
// report(...)", or return the result directly.
bool DesktopIntents::report(unsigned id, const std::vector<std::string_view> &args)
{
    m_logger->log<Messages::intents>(id, args);
    return false;
}

bool DesktopIntents::checkIntents(const std::vector<std::string> &intents)
{
    bool clean = true;
    for (const auto &intent : intents) {
        std::smatch match;
        if (!wholeMatch(intent, match, intentPattern())) {
            clean = report(IntentInvalid, {intent});
            continue;
        }
        const std::string name = match[1];
        // The pattern checks only the form. "Close" is well formed but not standard, so it is
        // reported, while "X-Close" passes as an extension name.
        if (!standardIntents().contains(name) && !name.starts_with("X-")) {
            clean = report(IntentNonStandard, {name});
            continue;
        }
        const std::string flags = match[3];
        if (flags.empty())
            continue;
        // The first character is the colon the pattern captured; a bare ":" therefore leaves one
        // empty flag, which is reported.
        for (const auto &flag : splitFlags(flags.substr(1))) {
            if (!intentFlags().contains(flag))
                clean = report(IntentFlagUnknown, {flag});
        }
    }
    return clean;
}

// Each result is stored before they are combined; chaining the calls with && would stop at the
// first failure and hide the later messages.
bool DesktopIntents::checkTask(const Task &task)
{
    const bool name = checkTaskName(task);
    const bool type = checkTaskType(task);
    const bool exec = checkTaskExec(task);
    const bool permissions = checkTaskPermissions(task);
    const bool conditions = checkTaskConditions(task);
    return name && type && exec && permissions && conditions;
}

// The prefix has already been tested by isTaskGroup. What is left to test is the name: a letter
// and at least one more letter or digit, as in "X-Task Sync".
bool DesktopIntents::checkTaskName(const Task &task)
{
    if (wholeMatch(task.group, taskGroupPattern()))
        return true;
    return report(TaskGroupInvalid, {task.group});
}

bool DesktopIntents::checkTaskType(const Task &task)
{
    if (taskTypes().contains(task.type))
        return true;
    return report(TaskTypeUnsupported, {task.type});
}

bool DesktopIntents::checkTaskExec(const Task &task)
{
    // Exec is optional for a task, so an empty one is not an error.
    if (task.exec.empty())
        return true;
    // Only the program counts, so arguments are cut off at the first space; without a space the
    // whole text is taken.
    const std::string program = task.exec.substr(0, task.exec.find(' '));
    const std::string &package = m_meta->name();
    for (const auto &form : {package, "/usr/bin/" + package}) {
        if (program == form)
            return true;
        // For the package "org.example.app", "org.example.app.sync" leaves the suffix "sync" to
        // check. "org.example.application" has no dot after the package name, fits neither form
        // and ends as a wrong path.
        if (!program.starts_with(form + "."))
            continue;
        if (wholeMatch(program.substr(form.size() + 1), executableNamePattern()))
            return true;
        // Returns at once, so a bad suffix is reported as a bad name and not also as a wrong path.
        return report(ExecutableNameInvalid, {program});
    }
    return report(ExecutableWrongPath, {program});
}

bool DesktopIntents::checkTaskPermissions(const Task &task)
{
    const std::set<std::string> application(m_sandboxPermissions.begin(), m_sandboxPermissions.end());
    bool clean = true;
    for (const auto &permission : task.permissions) {
        // The order decides the message: "Camera" is forbidden for a task even if the application
        // holds it, and BaseTask is reported without a look at the application's list.
        if (forbiddenTaskPermissions().contains(permission))
            clean = report(TaskPermissionForbidden, {permission});
        else if (permission == kBaseTaskPermission)
            clean = report(BaseTaskImplicit);
        else if (!application.contains(permission))
            clean = report(TaskPermissionNotInApp, {permission});
    }
    return clean;
}

bool DesktopIntents::checkTaskConditions(const Task &task)
{
    bool clean = true;
    for (const auto &condition : task.conditions) {
        std::smatch match;
        if (!wholeMatch(condition, match, conditionPattern())) {
            clean = report(ConditionInvalid, {condition});
            continue;
        }
        // "internet:wifi" gives the name "internet" and the subtype "wifi"; "internet" alone
        // leaves the subtype empty, which is accepted below.
        const std::string name = match[1];
        const auto known = taskConditions().find(name);
        if (known == taskConditions().end()) {
            clean = report(ConditionUnknown, {condition});
            continue;
        }
        const std::string subtype = match[2];
        if (!subtype.empty() && !known->second.contains(subtype))
            clean = report(ConditionSubtypeUnknown, {name, subtype});
    }
    return clean;
}

} // namespace Validator
