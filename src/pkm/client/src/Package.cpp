/*
 * Turns a package id into a filled value object. A resolver built on the process-wide
 * configuration gives the path of the metadata file, PackagePrivate::read parses that file, and
 * the accessors hand out references into the data held behind m_d.
 */
#include "PKM/Package.h"

#include "PackagePrivate.h"
#include "ProcessConfiguration.h"

#include "database/DatabasePathResolver.h"

namespace PKM {

std::optional<Package> Package::byPackageID(const std::string &packageId)
{
    // Covers the path computation as well as the parsing, so a refused id and a missing key both
    // end as an empty result.
    try {
        const Core::PKM::DatabasePathResolver resolver(processConfiguration());
        auto d = std::make_unique<PackagePrivate>();
        d->read(resolver.packageTalvorPkgFile(packageId, Core::PKM::UsingPackageDirectory::Current));
        return Package(std::move(d));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

Package::Package(std::unique_ptr<PackagePrivate> d)
    : m_d(std::move(d))
{
}

// A moved-from object holds a null m_d, so its accessors must not be called until it is assigned
// again.
Package::Package(Package &&other) noexcept = default;
Package &Package::operator=(Package &&other) noexcept = default;
Package::~Package() = default;

const std::string &Package::packageID() const
{
    return m_d->packageId;
}

const std::string &Package::version() const
{
    return m_d->version;
}

const std::string &Package::certificateID() const
{
    return m_d->certificateId;
}

const std::string &Package::certificateSubgroup() const
{
    return m_d->certificateSubgroup;
}

const std::optional<std::string> &Package::orgname() const
{
    return m_d->orgname;
}

const std::optional<std::string> &Package::appname() const
{
    return m_d->appname;
}

} // namespace PKM
