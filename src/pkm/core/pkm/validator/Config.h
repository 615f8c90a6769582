/*
 * Gives validators one view of the rules in force, whichever profile was chosen. The constructor
 * turns the profile into a rule set object and the getters pass each question on to it, so callers
 * depend on neither the concrete class nor the way its tables are filled. The setter is the only
 * way to alter the rules from here.
 */
#pragma once

#include "validator/ConfigBase.h"
#include "validator/Profile.h"

#include <memory>
#include <string>
#include <vector>

namespace Validator {

/// The rule set of a profile, made anew for each validation; copies share it.
class Config {
public:
    explicit Config(const Profile &profile);

    /// Replaces the developer-mode switch in the shared rule set.
    void setValidationEnabled(bool enabled);

    // Virtual in the rule set, so the answer comes from the concrete profile class: true for the
    // regular rules, false for the extended ones.
    bool requiresDesktopFile() const { return m_rules->requiresDesktopFile(); }
    bool requiresIcons() const { return m_rules->requiresIcons(); }
    bool validationEnabled() const { return m_rules->validationEnabled(); }
    // The getters that return references point into the rule set, so the result stays valid only
    // while some Config or other owner keeps that rule set alive.
    const std::string &profileName() const { return m_rules->profileName(); }
    const std::string &binaryDirectory() const { return m_rules->binaryDirectory(); }
    const std::string &dataDirectory() const { return m_rules->dataDirectory(); }
    const std::string &desktopDirectory() const { return m_rules->desktopDirectory(); }
    const std::string &iconDirectory() const { return m_rules->iconDirectory(); }
    const std::string &libexecDirectory() const { return m_rules->libexecDirectory(); }
    const std::string &exclusiveCapability() const { return m_rules->exclusiveCapability(); }
    const std::vector<int> &iconSizes() const { return m_rules->iconSizes(); }
    const Configuration::MatchList &allowedPaths() const { return m_rules->allowedPaths(); }
    const Configuration::MatchList &permissions() const { return m_rules->permissions(); }
    const Configuration::MatchList &allowedLibraries() const { return m_rules->allowedLibraries(); }
    const Configuration::MatchList &unstableLibraries() const { return m_rules->unstableLibraries(); }
    const Configuration::MatchList &deprecatedLibraries() const { return m_rules->deprecatedLibraries(); }
    const Configuration::MatchList &allowedRequires() const { return m_rules->allowedRequires(); }
    const Configuration::MatchList &unstableRequires() const { return m_rules->unstableRequires(); }
    const Configuration::MatchList &deprecatedRequires() const { return m_rules->deprecatedRequires(); }
    const Configuration::MatchList &allowedQmlImports() const { return m_rules->allowedQmlImports(); }
    const Configuration::MatchList &unstableQmlImports() const { return m_rules->unstableQmlImports(); }
    const Configuration::MatchList &deprecatedQmlImports() const { return m_rules->deprecatedQmlImports(); }
    const Configuration::MatchList &reservedQmlNamespaces() const { return m_rules->reservedQmlNamespaces(); }
    const Configuration::MatchList &forbiddenMimeTypes() const { return m_rules->forbiddenMimeTypes(); }

private:
    // Copying a Config copies this pointer and not the rules. The copy that ContentValidator makes
    // therefore follows a later setValidationEnabled call on the caller's Config.
    std::shared_ptr<Configuration::ConfigBase> m_rules;
};

} // namespace Validator
