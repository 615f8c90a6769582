/*
 * Reacts to the removal of one particular package, the browser, by removing the installed packages
 * marked as web applications. The installed list is fetched once, before the first removal, so the
 * loop walks a copy that the removals do not change.
 */
#include "controller/RemovePwaPackages.h"

#include "common/Log.h"

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

constexpr const char *BrowserId = "ru.zyl.pagecraft";

// A missing value compares unequal to the text, so a record without the key is no web application;
// neither is one with "True" or "1".
bool isWebApplication(const PackageRecord &record)
{
    return recordValue(record, "metadata.webpwa") == "true";
}

} // namespace

RemovePwaPackages::RemovePwaPackages(Controller &controller)
    : m_controller(controller)
{
}

void RemovePwaPackages::run(const PackageRecord &record, const Parameters &)
{
    const auto id = recordValue(record, "general.id");
    if (!id) {
        Log(LogLevel::Warning) << "Couldn't retrieve ID of the removed package";
        return;
    }
    // Removing any other package ends here, before the installed list is fetched.
    if (*id != BrowserId)
        return;
    std::vector<PackageRecord> installed;
    try {
        installed = m_controller.getPackageList();
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning) << "Couldn't retrieve the list of installed packages";
        return;
    }
    for (const auto &package : installed) {
        const auto packageId = recordValue(package, "general.id");
        if (!packageId) {
            Log(LogLevel::Warning) << "Couldn't retrieve ID of the installed package";
            continue;
        }
        if (!isWebApplication(package))
            continue;
        // Caught per package, so that one failed removal does not keep the rest installed.
        try {
            // Default parameters: the web application's data goes with it.
            m_controller.remove(*packageId, Parameters());
        } catch (const Common::Error &error) {
            Log(LogLevel::Warning) << error.what();
            Log(LogLevel::Warning) << "Couldn't remove PWA package: " << *packageId;
        }
    }
}

} // namespace Core::PKM
