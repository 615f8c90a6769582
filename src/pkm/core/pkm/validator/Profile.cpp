/*
 * Translates between a profile's number, its name and the developer subgroup of a certificate,
 * using one fixed table. Each lookup scans the table through findRow() and throws when no row
 * fits. A Profile stores just the number, so its name is looked up anew on each call.
 */
#include "validator/Profile.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Validator {
namespace {

struct ProfileRow {
    int value;
    int subgroup;
    std::string name;
};

// Lookups take the first matching row: subgroup 1 stands twice and always gives "regular", so
// the web-application profile is reached only by value.
const std::vector<ProfileRow> &profileTable()
{
    // Columns are value, subgroup and name. The table is built on first use and lives until the
    // program ends, which keeps the pointers from findRow() and the reference returned by name()
    // valid.
    static const std::vector<ProfileRow> table{
        {0, 1, "regular"},   {1, 3, "extended"}, {2, 4, "mdm"},       {4, 5, "auth"},
        {3, 2, "antivirus"}, {5, 6, "market"},   {6, 7, "systemapp"}, {7, 1, "pwa"},
    };
    return table;
}

template <typename Predicate>
const ProfileRow *findRow(Predicate &&predicate)
{
    const auto &table = profileTable();
    const auto row = std::find_if(table.begin(), table.end(), predicate);
    return row == table.end() ? nullptr : &*row;
}

} // namespace

Profile::Profile(int value)
    : m_value(value)
{
}

const std::string &Profile::name() const
{
    const auto *row = findRow([this](const ProfileRow &candidate) { return candidate.value == m_value; });
    if (!row)
        throw std::out_of_range("Unknown profile type: " + std::to_string(m_value));
    return row->name;
}

Profile Profile::fromName(const std::string &name)
{
    const auto *row = findRow([&name](const ProfileRow &candidate) { return candidate.name == name; });
    if (!row)
        throw std::out_of_range("Unknown profile name: " + name);
    return Profile(row->value);
}

Profile Profile::fromSubgroup(int subgroup)
{
    // Subgroups and values are different numberings: subgroup 4 finds the row {2, 4, "mdm"} and
    // gives value 2, whereas value 4 is "auth".
    const auto *row = findRow([subgroup](const ProfileRow &candidate) { return candidate.subgroup == subgroup; });
    if (!row)
        throw std::out_of_range("Unknown developer subgroup: " + std::to_string(subgroup));
    return Profile(row->value);
}

Profile Profile::fromCertificate(const PackageSignatures::Certificate &certificate)
{
    return fromSubgroup(certificate.subgroup());
}

} // namespace Validator
