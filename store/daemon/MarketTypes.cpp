/*
 * Converts the store's operations and package records into the structs that go over D-Bus. The
 * list forms apply the single conversions in input order, and a package record that lacks a
 * required key costs only its own entry.
 */
#include "MarketTypes.h"

#include "foundation/Error.h"
#include "common/Log.h"

namespace Daemon::Market {

DBusOperation toDBusOperation(const Core::Operation &operation)
{
    return {operation.id(), operation.packageId(), operation.type(), operation.status(), operation.error()};
}

std::vector<DBusOperation> toDBusOperationList(const std::vector<Core::Operation> &operations)
{
    std::vector<DBusOperation> list;
    list.reserve(operations.size());
    for (const auto &operation : operations)
        list.push_back(toDBusOperation(operation));
    return list;
}

DBusPackage toDBusPackage(const PackageRecord &record)
{
    // Every lookup is tested before an iterator is dereferenced, so a record without
    // "certificate.id", say, throws instead of reading the map's end.
    const auto id = record.find("general.id");
    const auto version = record.find("general.version");
    const auto subgroup = record.find("certificate.subgroup");
    const auto certificate = record.find("certificate.id");
    if (id == record.end() || version == record.end() || subgroup == record.end() || certificate == record.end())
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                            "Couldn't retrieve required properties from PKM package");
    return {id->second, version->second, subgroup->second, certificate->second, {}};
}

std::vector<DBusPackage> toDBusPackageList(const std::vector<PackageRecord> &records)
{
    std::vector<DBusPackage> list;
    for (const auto &record : records) {
        // Caught per record: around the loop, one bad record would drop all the later ones too.
        try {
            list.push_back(toDBusPackage(record));
        } catch (const Common::Error &error) {
            Common::Log(Common::LogLevel::Warning) << error.what();
        }
    }
    return list;
}

} // namespace Daemon::Market
