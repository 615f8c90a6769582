/*
 * Holds one subsystem's allow-list and answers whether a device may be opened. setRules() checks a
 * new list, sorts its rules by caller into user, application and any-caller criteria, reports the
 * change, notifies the listener and saves the file. restore() feeds the saved list through the
 * same path at start. The mutex must be lockable again by the thread that holds it, because
 * restore() calls setRules() under the lock and the device manager may lock it during a
 * notification.
 */
#include "Whitelist.h"

#include "Devices.h"
#include "Log.h"
#include "WhitelistAdaptor.h"

#include <algorithm>
#include <optional>
#include <sdbus-c++/Error.h>
#include <stdexcept>

namespace DevicePortgate {

namespace {
constexpr const char *InvalidState = "Invalid whitelist state is provided.";
}

Whitelist::Whitelist(DeviceSubsystem subsystem, DaemonMutex &mutex, WhitelistStorage storage, AuditSender audit)
    : m_subsystem(subsystem)
    , m_mutex(mutex)
    , m_storage(std::move(storage))
    , m_audit(std::move(audit))
    , m_fileName(subsystemName(subsystem) + ".conf")
    , m_keys(RuleKeys::of(subsystem))
{
}

Whitelist::~Whitelist() = default;

void Whitelist::setRules(const RuleList &rules)
{
    std::lock_guard lock(m_mutex);
    // Both checks come before the first change, so a refused list leaves the old rules in force.
    if (!std::all_of(rules.begin(), rules.end(), [this](const Rule &rule) { return m_keys.isValid(rule); }))
        throw std::invalid_argument(InvalidState);
    // A list that the state file cannot hold would be gone, or refused, at the next start.
    if (!WhitelistStorage::fits(rules))
        throw std::invalid_argument(std::string(InvalidState) + " It takes more than " +
                                    std::to_string(WhitelistStorage::MaxFileSize) + " bytes to save.");
    m_rules = rules;
    m_anyCallerCriteria.clear();
    m_userCriteria.clear();
    m_appCriteria.clear();
    for (const Rule &rule : m_rules) {
        // The criteria keep the caller key as well; it does no harm, as matching looks only at
        // keys the device offers.
        const Criteria criteria = criteriaOf(rule);
        if (const auto users = rule.find("user"); users != rule.end()) {
            for (const auto &user : users->second)
                m_userCriteria.emplace(user, criteria);
        } else if (const auto apps = rule.find("appId"); apps != rule.end()) {
            for (const auto &app : apps->second)
                m_appCriteria.emplace(app, criteria);
        } else {
            m_anyCallerCriteria = criteria;
        }
    }
    // The new rules are in force whatever the journal answers: devices must be judged by them and
    // the file must hold them, or the next start would bring back the old list.
    std::optional<sdbus::Error> reportFailure;
    try {
        m_audit(auditEventType(m_subsystem, "whitelist-changed"), "INFO_LEVEL", "Whitelist was changed");
    } catch (const sdbus::Error &error) {
        reportFailure = error;
    }
    // Devices recheck their holders now, so the criteria above must already be complete.
    notifyListener();
    m_storage.save(m_fileName, m_rules);
    // Thrown last, so the caller learns of the failed report although the list is in force.
    if (reportFailure)
        throw *reportFailure;
}

RuleList Whitelist::rules() const
{
    std::lock_guard lock(m_mutex);
    return m_rules;
}

void Whitelist::setEnabled(bool value)
{
    std::lock_guard lock(m_mutex);
    // Unlike in setRules(), the report comes first: if it throws, the flag stays as it was and no
    // listener is told.
    m_audit(auditEventType(m_subsystem, value ? "whitelist-activated" : "whitelist-deactivated"), "INFO_LEVEL", "");
    m_enabled = value;
    notifyListener();
}

bool Whitelist::enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

void Whitelist::restore()
{
    std::lock_guard lock(m_mutex);
    // Only the owner of the bus name gets here, so no other daemon is saving the file now.
    m_storage.removeLeftovers(m_fileName);
    const auto saved = m_storage.load(m_fileName);
    try {
        if (!saved)
            throw std::invalid_argument("the file cannot be read");
        // Passes the full check again, so a file whose content breaks the rule format is refused
        // like a bad request.
        setRules(*saved);
    } catch (const sdbus::Error &error) {
        logWarning("Failed to report the " + subsystemName(m_subsystem) + " whitelist: " + error.getMessage());
    } catch (const std::exception &error) {
        // Set directly, without a journal event or a notification. A disabled list admits nothing.
        m_enabled = false;
        logWarning("Saved " + subsystemName(m_subsystem) + " whitelist in " + m_storage.path(m_fileName).string() +
                   " is not used (" + error.what() + "); the whitelist is disabled");
    }
}

void Whitelist::setListener(IFilterListener *listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = listener;
}

void Whitelist::registerAdaptor(sdbus::IConnection &connection, const std::string &objectPath)
{
    m_adaptor = std::make_unique<WhitelistAdaptor>(connection, objectPath, *this);
}

// Runs with the mutex held by setRules() or setEnabled().
void Whitelist::notifyListener()
{
    if (m_listener)
        m_listener->onFilterChanged();
    else
        logWarning("Listener for " + subsystemName(m_subsystem) + " filter is not set.");
}

// A disabled list refuses everyone and an enabled one without rules admits everyone. Otherwise one
// match suffices, in the any-caller criteria, the user's or the application's; a caller for whom
// none matches is refused.
bool Whitelist::admits(const FilterData &data) const
{
    std::lock_guard lock(m_mutex);
    if (!m_enabled)
        return false;
    if (m_anyCallerCriteria.empty() && m_userCriteria.empty() && m_appCriteria.empty())
        return true;
    if (matchCriteria(m_anyCallerCriteria, data))
        return true;
    if (const auto user = m_userCriteria.find(data.user);
        user != m_userCriteria.end() && matchCriteria(user->second, data))
        return true;
    const auto app = m_appCriteria.find(data.appId);
    return app != m_appCriteria.end() && matchCriteria(app->second, data);
}

} // namespace DevicePortgate
