/*
 * Builds a Package from a stored key/value record when there is no package file to read. The
 * factory first checks that the required keys are present, then fills the developer and the
 * general fields from the record and leaves the source empty. Callers get a plain Package pointer,
 * or null for an incomplete record.
 */
#include "package/EmergencyPackage.h"

#include "foundation/Error.h"

namespace Core::PKM {
namespace {

constexpr std::string_view kPrevKeyIdsPrefix = "prev_key_ids.";

class EmergencyPackage final : public Package {
public:
    using Package::Package;

    ExtractedPackage extract(const std::filesystem::path &, const std::filesystem::path &) const override
    {
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal), "Unimplemented in EmergencyPackage");
    }
};

// In the record's key order, so "prev_key_ids.10" comes between ".1" and ".2".
std::vector<std::string> prevKeyIdsOf(const PackageRecord &record)
{
    std::vector<std::string> keyIds;
    for (const auto &[key, value] : record) {
        // Only the value is kept; the number after the prefix affects nothing but the order.
        if (key.starts_with(kPrevKeyIdsPrefix))
            keyIds.push_back(value);
    }
    return keyIds;
}

} // namespace

std::shared_ptr<Package> makeEmergencyPackage(const PackageRecord &record)
{
    // Runs before the at() calls below, which would throw for an absent key instead of returning
    // null.
    for (const auto key : RequiredPackageRecordKeys) {
        if (!record.contains(std::string(key)))
            return nullptr;
    }
    PackageDeveloper developer(record.at("certificate.id"), record.at("certificate.subgroup"), prevKeyIdsOf(record));
    return std::make_shared<EmergencyPackage>(
        record.at("general.id"), record.at("general.version"), std::string(), std::move(developer),
        PackageSource({}, {}, {}), recordValue(record, "general.orgname"), recordValue(record, "general.appname"));
}

} // namespace Core::PKM
