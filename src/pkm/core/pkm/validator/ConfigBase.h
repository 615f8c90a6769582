/*
 * Holds what a package may contain and depend on as strings, numbers and match lists behind
 * read-only getters. Construction runs from the base down: the common values and the
 * developer-mode switch come first, then each derived constructor sets its own name and adds
 * entries. Once built, only the switch can be changed through the public methods.
 */
#pragma once

#include "validator/MatchList.h"

#include <string>
#include <vector>

namespace Configuration {

/// The developer-mode switch: whether validation errors fail a package. Read from
/// var/lib/developer-moded/developer-moded.conf under the root on every call; true unless the
/// file says otherwise.
bool readValidationEnabled();

/// The rule set of a validation profile: the values common to all profiles, the developer-mode
/// switch and the reserved QML namespaces. Profiles derive from it and only add to its tables.
class ConfigBase {
public:
    virtual ~ConfigBase() = default;
    // Decides how a missing desktop file is logged: Desktop::finish picks message 0 when this is
    // true and message 1 when it is false.
    virtual bool requiresDesktopFile() const = 0;
    virtual bool requiresIcons() const = 0;

    bool validationEnabled() const { return m_validationEnabled; }
    // Overrides the value for this object only; the file is not written, so the next rule set
    // built starts from the file again.
    void setValidationEnabled(bool enabled) { m_validationEnabled = enabled; }

    const std::vector<int> &iconSizes() const { return m_iconSizes; }
    const std::string &profileName() const { return m_profileName; }
    const std::string &binaryDirectory() const { return m_binaryDirectory; }
    const std::string &dataDirectory() const { return m_dataDirectory; }
    const std::string &desktopDirectory() const { return m_desktopDirectory; }
    const std::string &iconDirectory() const { return m_iconDirectory; }
    const std::string &libexecDirectory() const { return m_libexecDirectory; }
    const std::string &exclusiveCapability() const { return m_exclusiveCapability; }
    const MatchList &allowedPaths() const { return m_allowedPaths; }
    const MatchList &permissions() const { return m_permissions; }
    const MatchList &allowedLibraries() const { return m_allowedLibraries; }
    const MatchList &unstableLibraries() const { return m_unstableLibraries; }
    const MatchList &deprecatedLibraries() const { return m_deprecatedLibraries; }
    const MatchList &allowedRequires() const { return m_allowedRequires; }
    const MatchList &unstableRequires() const { return m_unstableRequires; }
    const MatchList &deprecatedRequires() const { return m_deprecatedRequires; }
    const MatchList &allowedQmlImports() const { return m_allowedQmlImports; }
    const MatchList &unstableQmlImports() const { return m_unstableQmlImports; }
    const MatchList &deprecatedQmlImports() const { return m_deprecatedQmlImports; }
    const MatchList &reservedQmlNamespaces() const { return m_reservedQmlNamespaces; }
    const MatchList &forbiddenMimeTypes() const { return m_forbiddenMimeTypes; }

protected:
    // Runs before the body of any derived constructor, which can therefore extend the common lists
    // and overwrite the single values.
    ConfigBase();

    // Only a starting value: the constructor replaces it with the result of readValidationEnabled.
    bool m_validationEnabled = true;
    std::vector<int> m_iconSizes;
    // Every constructor along the derivation chain may assign this and the last one wins: an MDM
    // rule set is "extended" for a moment before it becomes "mdm".
    std::string m_profileName;
    // The directories end in a slash because names are appended directly, as in
    // "/usr/share/applications/" + "foo" + ".desktop".
    std::string m_binaryDirectory;
    std::string m_dataDirectory;
    std::string m_desktopDirectory;
    std::string m_iconDirectory;
    std::string m_libexecDirectory;
    std::string m_exclusiveCapability;
    // Unlike the single values, the lists accumulate along the chain, so an entry added in a base
    // class also applies to the profiles derived from it.
    MatchList m_allowedPaths;
    MatchList m_permissions;
    MatchList m_allowedLibraries;
    MatchList m_unstableLibraries;
    MatchList m_deprecatedLibraries;
    MatchList m_allowedRequires;
    MatchList m_unstableRequires;
    MatchList m_deprecatedRequires;
    MatchList m_allowedQmlImports;
    MatchList m_unstableQmlImports;
    MatchList m_deprecatedQmlImports;
    MatchList m_reservedQmlNamespaces;
    MatchList m_forbiddenMimeTypes;

private:
    void initReservedQmlNamespaces();
};

} // namespace Configuration
