#pragma once

#include <memory>
#include <optional>
#include <string>

struct rpmver_s;

namespace Core::PKM {

/// A package version as RPM reads it ([epoch:]version[-release]), compared by RPM's own rules.
class RpmVersion {
public:
    /// Nothing when RPM cannot parse the text.
    static std::optional<RpmVersion> parse(const std::string &text);

    /// 1 when this version is newer than the other, 0 when equal, -1 when older.
    int compare(const RpmVersion &other) const;

private:
    struct Free {
        void operator()(rpmver_s *version) const;
    };

    explicit RpmVersion(rpmver_s *version);

    std::unique_ptr<rpmver_s, Free> m_version;
};

} // namespace Core::PKM
