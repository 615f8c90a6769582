#pragma once

#include "AuditEvent.h"
#include "DeviceSubsystem.h"
#include "IFilterListener.h"
#include "Rule.h"
#include "WhitelistStorage.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sdbus {
class IConnection;
}

namespace DevicePortgate {

class WhitelistAdaptor;
struct FilterData;

/// The daemon-wide lock over the device table, the device objects and the allow-lists.
using DaemonMutex = std::recursive_mutex;

/// One device subsystem's allow-list: its rules, their index by caller, and the Enabled flag.
class Whitelist {
public:
    Whitelist(DeviceSubsystem subsystem, DaemonMutex &mutex, WhitelistStorage storage = WhitelistStorage(),
              AuditSender audit = sendAuditEvent);
    ~Whitelist();

    /// Replaces the list; throws std::invalid_argument for an invalid list (nothing changes). When
    /// the journal refuses the report, the change still takes full effect and the journal's
    /// sdbus::Error is rethrown at the end.
    void setRules(const RuleList &rules);
    RuleList rules() const;
    /// Reports, then sets the flag; a journal failure propagates with the flag unchanged.
    void setEnabled(bool value);
    bool enabled() const;

    /// Applies the saved list at start; never throws. An unreadable or invalid state file leaves
    /// the list empty and disabled, the file as it is.
    void restore();

    void setListener(IFilterListener *listener);
    void registerAdaptor(sdbus::IConnection &connection, const std::string &objectPath);

    bool admits(const FilterData &data) const;

    DeviceSubsystem subsystem() const { return m_subsystem; }
    const std::string &fileName() const { return m_fileName; }
    const RuleKeys &keys() const { return m_keys; }
    DaemonMutex &mutex() const { return m_mutex; }

private:
    void notifyListener();

    DeviceSubsystem m_subsystem;
    DaemonMutex &m_mutex;
    WhitelistStorage m_storage;
    AuditSender m_audit;
    std::string m_fileName;
    RuleKeys m_keys;
    std::unique_ptr<WhitelistAdaptor> m_adaptor;
    IFilterListener *m_listener = nullptr;
    bool m_enabled = true;
    Criteria m_anyCallerCriteria;
    std::unordered_map<std::string, Criteria> m_userCriteria;
    std::unordered_map<std::string, Criteria> m_appCriteria;
    RuleList m_rules;
};

} // namespace DevicePortgate
