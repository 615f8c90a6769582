#pragma once

#include <memory>
#include <optional>
#include <rpm/rpmver.h>
#include <string>

namespace Common::Rpm {

/// A package version ([epoch:]version[-release]) ordered by RPM's version comparison.
class Version {
public:
    /// Nothing when librpm does not accept the text as a version.
    static std::optional<Version> parse(const std::string &text);

    /// Negative, zero or positive as this version is older than, equal to or newer than other.
    int compare(const Version &other) const;

private:
    explicit Version(rpmver version);

    std::shared_ptr<rpmver_s> m_version;
};

} // namespace Common::Rpm
