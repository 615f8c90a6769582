// A program of another component: built in the tests against the installed library through
// pkg-config, it prints what the library tells about the package named on its command line.

#include <PKM/Package.h>
#include <PKM/PathResolver.h>
#include <common/Error.h>
#include <common/ErrorCodeHelper.h>
#include <configuration/Configuration.h>
#include <database/DatabasePathResolver.h>

#include <iostream>

namespace {

std::string shown(const std::optional<std::string> &value)
{
    return value ? *value : "(none)";
}

// The package manager's exception type must cross the library boundary intact.
std::string refusalOf(const std::string &id)
{
    const Core::Configuration configuration;
    try {
        Core::PKM::DatabasePathResolver(configuration).packageBaseDirectory(id);
    } catch (const Common::Error &e) {
        return Common::ErrorCodeHelper(e.code().value()).errorCodeAsDBusErrorString();
    }
    return "(accepted)";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: read-package ID\n";
        return 2;
    }
    const std::string id = argv[1];
    const auto resolver = PKM::PathResolver::byPackageID(id);
    std::cout << "seald=" << resolver->resourcePath(PKM_RESOURCE_SEALD_FILE) << "\n"
              << "manifest=" << resolver->resourcePath(PKM_RESOURCE_MANIFEST_FILE) << "\n"
              << "refusal of ..=" << refusalOf("..") << "\n";
    const auto package = PKM::Package::byPackageID(id);
    if (!package)
        return 1;
    std::cout << "id=" << package->packageID() << "\n"
              << "version=" << package->version() << "\n"
              << "certificate=" << package->certificateID() << " " << package->certificateSubgroup() << "\n"
              << "orgname=" << shown(package->orgname()) << "\n"
              << "appname=" << shown(package->appname()) << "\n";
    return 0;
}
