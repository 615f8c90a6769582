#pragma once

#include <PackageSignatures/Certificate.h>

#include <string>

namespace Validator {

/// One of the rule profiles (0 regular … 7 pwa) that a package is validated against.
class Profile {
public:
    /// Any value is accepted; values without a rule set of their own get the regular rules.
    explicit Profile(int value);

    int value() const { return m_value; }
    /// Throws std::out_of_range for a value outside the profile table.
    const std::string &name() const;

    /// Case-sensitive; throws std::out_of_range for an unknown name.
    static Profile fromName(const std::string &name);
    /// The profile of a developer certificate's subgroup; throws std::out_of_range for an
    /// unknown subgroup.
    static Profile fromSubgroup(int subgroup);
    /// The profile of the developer certificate's subgroup; throws as fromSubgroup.
    static Profile fromCertificate(const PackageSignatures::Certificate &certificate);

private:
    int m_value;
};

} // namespace Validator
