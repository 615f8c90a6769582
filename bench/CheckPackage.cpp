// pkm-bench-check <package.rpm>
//
// Does to one package file what an install does before it touches the package database: reads
// it, verifies its signatures, unpacks it into the configured temporary directory of the root
// file system (PKM_ROOT_FS) and validates its content on the way, then removes what it unpacked.
// Prints "passed" or the failure. Exit status: 0 passed, 1 refused, 2 bad command line.

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "foundation/TreeRemoval.h"
#include "configuration/Configuration.h"
#include "database/DatabasePathResolver.h"
#include "package/RpmPackage.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

void check(const fs::path &packageFile)
{
    const Core::Configuration configuration;
    const Core::PKM::DatabasePathResolver resolver(configuration);
    const fs::path temporary = configuration.pkmTempDirectory();
    fs::create_directories(temporary);
    const auto package = Core::PKM::RpmPackage::Builder(temporary).setPath(packageFile).build();
    const fs::path directory = temporary / Common::Fs::uniquePath(package->id() + ".%%%%%%");
    // Removed as the package manager removes what a failed install unpacked.
    const auto removeUnpacked = [&directory] {
        Common::FolderWorkers workers(Common::FolderWorkers::waitingCount());
        Common::Fs::removeAll({directory}, workers);
    };
    try {
        package->extract(directory, resolver.packageVersionedDirectory(package->id(), package->version()));
    } catch (...) {
        removeUnpacked();
        throw;
    }
    removeUnpacked();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::cerr << "usage: pkm-bench-check <package.rpm>\n";
        return 2;
    }
    try {
        check(argv[1]);
    } catch (const std::exception &e) {
        std::cout << "refused: " << e.what() << '\n';
        return 1;
    }
    std::cout << "passed\n";
    return 0;
}
