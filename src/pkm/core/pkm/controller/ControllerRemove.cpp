// Removal of Controller.

#include "controller/Controller.h"

#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/PackageNames.h"
#include "package/EmergencyPackage.h"

#include <mutex>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {

void Controller::remove(const std::string &id, const Parameters &parameters)
{
    try {
        removeInternal(id, parameters);
    } catch (const Common::Error &error) {
        removeFailed(id, error);
        throw;
    }
}

void Controller::removeInternal(const std::string &id, const Parameters &parameters)
{
    checkPackageId(id);
    const auto removeIt = [&] { removeBody(id, parameters); };
    const std::filesystem::path baseDirectory = m_resolver.packageBaseDirectory(id);
    // A package without a base directory cannot be installed: the removal fails without a state
    // file, so that asking for an unknown package leaves no directory behind.
    if (!Common::Fs::exists(baseDirectory)) {
        runWithLaunchPrevented(id, removeIt);
        return;
    }
    const std::shared_ptr<State> state = createRemoveState(baseDirectory, parameters.keepUserData());
    runWithLaunchPrevented(id, removeIt);
}

void Controller::runWithLaunchPrevented(const std::string &id, const std::function<void()> &action)
{
    m_launchwright.preventLaunch(id);
    m_launchwright.terminate(id);
    m_launchwright.waitForNotRunning(id);
    try {
        action();
    } catch (...) {
        m_launchwright.allowLaunch(id);
        throw;
    }
    m_launchwright.allowLaunch(id);
}

void Controller::removeBody(const std::string &id, const Parameters &parameters)
{
    const PackageRecord record = getPackage(id);
    revertPostDeploySteps(id);
    revertPreInstallSteps(id);
    {
        std::unique_lock lock(m_mutex);
        m_database.removePackage(id);
    }
    // The state file went with the package's directory: nothing would tell the next start to
    // record a removal that a crash interrupts after this point.
    recordRemoval(id, record);
    for (const auto &step : m_middlewares.postRemove)
        step->run(record, parameters);
    flushToDisk();
    m_hookRunner.run(EventType::Remove, {{"general.id", id}});
    removed(record);
}

void Controller::recordRemoval(const std::string &id, const PackageRecord &record)
{
    const std::shared_ptr<Package> package = makeEmergencyPackage(record);
    if (!package) {
        Log(LogLevel::Warning) << "A record of package removal cannot be saved to the registry: " << id
                               << " (udefined developer key id)";
        return;
    }
    // The removal's flush puts the registry's new name on disk.
    addRegistryRecord(package, RegistryEvent::Remove, Registry::FolderSync::ByCaller);
}

void Controller::removeBoundPackages(const PackageSource &source)
{
    for (const auto &id : source.boundPackages()) {
        try {
            remove(id, Parameters());
        } catch (const Common::Error &e) {
            Log(LogLevel::Warning) << e.what();
        }
    }
}

} // namespace Core::PKM
