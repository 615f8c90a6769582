#pragma once

#include "package/PackageSource.h"

#include <map>
#include <optional>
#include <string>

namespace Core::PKM {

/// The options of one package operation. There are no setters: every "with" operation returns a
/// changed copy, so parameters handed to deferred work never change under it.
class Parameters {
public:
    using ExtraDatabaseData = std::map<std::string, std::string>;

    bool showPrompt() const { return m_showPrompt; }
    bool showNotifications() const { return m_showNotifications; }
    bool keepUserData() const { return m_keepUserData; }
    /// Further entries of the installed package's stored record, keyed "section.key".
    const ExtraDatabaseData &extraDatabaseData() const { return m_extraDatabaseData; }
    const std::optional<PackageSource> &overrideSource() const { return m_overrideSource; }

    Parameters withShowPrompt(bool showPrompt) const;
    Parameters withShowNotifications(bool showNotifications) const;
    Parameters withKeepUserData(bool keepUserData) const;
    /// Replaces the extra data. Throws InvalidArguments for an entry that the package's metadata
    /// file could not hold as it is.
    Parameters withExtraDatabaseData(ExtraDatabaseData data) const;
    Parameters withOverrideSource(PackageSource source) const;
    /// Adds the entries whose keys are not present yet; present values win. Throws as
    /// withExtraDatabaseData.
    Parameters withMergedExtraDatabaseData(const ExtraDatabaseData &data) const;

private:
    bool m_showPrompt = true;
    bool m_showNotifications = true;
    bool m_keepUserData = false;
    ExtraDatabaseData m_extraDatabaseData;
    std::optional<PackageSource> m_overrideSource;
};

} // namespace Core::PKM
