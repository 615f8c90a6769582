#include "controller/Controller.h"

#include "common/DisplayText.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "foundation/TreeRemoval.h"
#include "database/PackageNames.h"
#include "database/Registry.h"

#include <mutex>

namespace fs = std::filesystem;
using Common::Log;
using Common::LogLevel;

namespace Core::PKM {

Controller::Controller(const IConfiguration &configuration, const IDatabasePathResolver &resolver,
                       ITrustedSourcesProxy &trustedSources, ILaunchwrightProxy &launchwright, IGlimmarkProxy &glimmark,
                       IDatabase &database, IHookInvoker &hookInvoker, Notifier notifier, TaskPoster postTask,
                       Middlewares middlewares)
    : m_configuration(configuration)
    , m_resolver(resolver)
    , m_launchwright(launchwright)
    , m_glimmark(glimmark)
    , m_database(database)
    , m_hookRunner(configuration, hookInvoker)
    , m_notifier(std::move(notifier))
    , m_postTask(std::move(postTask))
    , m_middlewares(std::move(middlewares))
{
    // The signal comes on the trusted-sources proxy's thread; the removals run on the package worker.
    m_sourceRemovedConnection =
        trustedSources.sourceRemoved.connect([this, post = m_postTask](const PackageSource &source) {
            post([this, source] { removeBoundPackages(source); });
        });
    cleanTemporaryDirectory();
}

Controller::~Controller() = default;

void Controller::addMiddlewares(const Middlewares &middlewares)
{
    auto append = [](auto &list, const auto &more) { list.insert(list.end(), more.begin(), more.end()); };
    append(m_middlewares.preExtract, middlewares.preExtract);
    append(m_middlewares.preInstall, middlewares.preInstall);
    append(m_middlewares.postUpgrade, middlewares.postUpgrade);
    append(m_middlewares.postDeploy, middlewares.postDeploy);
    append(m_middlewares.postRemove, middlewares.postRemove);
}

bool Controller::isPackageInstalled(const std::string &id) const
{
    std::shared_lock lock(m_mutex);
    return m_database.isPackageInstalled(id);
}

bool Controller::checkPackageHasPendingUpgrade(const std::string &id) const
{
    std::shared_lock lock(m_mutex);
    return m_database.hasPendingUpgrade(id);
}

PackageRecord Controller::getPackage(const std::string &id) const
{
    std::shared_lock lock(m_mutex);
    return m_database.getPackage(id);
}

std::vector<PackageRecord> Controller::getPackageList() const
{
    std::shared_lock lock(m_mutex);
    return m_database.getPackageList();
}

ExtractedPackage Controller::prepare(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    try {
        for (const auto &step : m_middlewares.preExtract)
            step->run(package, parameters);
        ExtractedPackage extracted = extractToTemporaryDirectory(package);
        for (const auto &step : m_middlewares.preInstall)
            step->run(package, extracted, parameters);
        return extracted;
    } catch (const Common::Error &e) {
        // The text may name paths from the package, the caller's own.
        Log(LogLevel::Error) << "Can not prepare package: " << package->id();
        Log(LogLevel::Error) << Common::displayText(e.what());
        throw;
    }
}

ExtractedPackage Controller::extractToTemporaryDirectory(const std::shared_ptr<Package> &package)
{
    const fs::path directory = m_configuration.pkmTempDirectory() / Common::Fs::uniquePath(package->id() + ".%%%%%%");
    return package->extract(directory, m_resolver.packageVersionedDirectory(package->id(), package->version()));
}

PackageRecord Controller::makePackageRecord(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    // Inserting never replaces: the developer's facts cannot be overridden by extra data.
    const PackageDeveloper &developer = package->developer();
    PackageRecord record;
    record.emplace("certificate.subgroup", developer.subgroup());
    record.emplace("certificate.id", developer.keyId());
    record.insert(parameters.extraDatabaseData().begin(), parameters.extraDatabaseData().end());
    for (std::size_t index = 0; index < developer.prevKeyIds().size(); ++index)
        record.emplace("prev_key_ids." + std::to_string(index), developer.prevKeyIds()[index]);
    return record;
}

void Controller::addRegistryRecord(const std::shared_ptr<Package> &package, RegistryEvent event,
                                   Registry::FolderSync folderSync)
{
    const RegistryRecord record(event, RegistryRecord::secondsSinceEpoch(RegistryRecord::now()), package->id(),
                                package->developer().keyId(), package->developer().prevKeyIds());
    if (!Registry().writeRecord(record, folderSync))
        Log(LogLevel::Warning) << "Couldn't add a package record to the registry: " << package->id();
}

// The record goes before the flush that every completion makes anyway, which then puts its name on
// disk too; its content does not depend on the hooks, which can only fail the operation as a whole.
std::vector<Hook> Controller::recordAndFlush(const std::shared_ptr<Package> &package, RegistryEvent event)
{
    std::vector<Hook> hooks = m_hookRunner.readHooks();
    addRegistryRecord(package, event, Registry::FolderSync::ByCaller);
    flushToDisk();
    return hooks;
}

void Controller::flushToDisk() const
{
    // Where an operation writes: the database with the package files and state files, the mapped
    // system folders, the registry and the users' data. A device may keep any of them on a file
    // system of its own; one flush of each file system costs far less than a sync per file.
    const fs::path root = Common::Fs::rootFsPath();
    Common::Fs::syncFileSystems({m_configuration.pkmDatabaseDirectory(), root / "usr", root / "etc", root / "opt",
                                 root / "var/lib/pkm", root / "home"});
}

void Controller::cleanTemporaryDirectory()
{
    const fs::path &directory = m_configuration.pkmTempDirectory();
    try {
        // A failed install leaves all it unpacked here.
        Common::FolderWorkers workers(Common::FolderWorkers::waitingCount());
        if (Common::Fs::exists(directory))
            Common::Fs::removeAll({directory}, workers);
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << "Couldn't cleanup temporary directory";
        Log(LogLevel::Warning) << e.what();
    }
}

void Controller::removeEmptyBaseDirectory(const std::string &id)
{
    // The id is checked first: a failed operation may have been refused for its id.
    if (!isSafePathElement(id))
        return;
    const fs::path directory = m_resolver.packageBaseDirectory(id);
    try {
        if (Common::Fs::isDirectory(directory) && Common::Fs::isEmptyDirectory(directory))
            Common::Fs::removeAll(directory);
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << e.what();
    }
}

void Controller::runPostDeploySteps(const PackageRecord &record)
{
    for (const auto &step : m_middlewares.postDeploy)
        step->run(record);
}

void Controller::runPostUpgradeSteps(const std::shared_ptr<Package> &package)
{
    for (const auto &step : m_middlewares.postUpgrade)
        step->run(package);
}

void Controller::revertPreInstallSteps(const std::string &id)
{
    for (auto step = m_middlewares.preInstall.rbegin(); step != m_middlewares.preInstall.rend(); ++step)
        (*step)->revert(id);
}

void Controller::revertPostDeploySteps(const std::string &id)
{
    for (auto step = m_middlewares.postDeploy.rbegin(); step != m_middlewares.postDeploy.rend(); ++step)
        (*step)->revert(id);
}

void Controller::discardStagedVersion(const std::string &id)
{
    try {
        std::unique_lock lock(m_mutex);
        m_database.cleanVersionsExceptCurrent(id);
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << "Can not clear package directory: " << id;
        Log(LogLevel::Error) << e.what();
    }
}

} // namespace Core::PKM
