/*
 * Runs the package manager service; an exception that escapes it is logged and becomes exit status
 * 1.
 */
#include "PackageManagerService.h"

#include "common/LargeBlocks.h"
#include "common/Log.h"

#include <exception>

int main()
{
    Common::returnLargeBlocksOnceFreed();
    try {
        Daemon::servePackageManager();
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        return 1;
    }
    return 0;
}
