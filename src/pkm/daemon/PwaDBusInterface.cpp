/*
 * Turns bus requests to install or upgrade web applications into packages and passes them to the
 * controller. A request first goes through queueAdmitted on the bus thread, which names the
 * caller, lets the method's own check refuse it and queues a task holding copies of the arguments.
 * On the worker, runTask prepares the package, runs the controller operation and answers the call.
 * An application's identity rests on its package id, the browser prefix plus the name, and on a
 * metadata entry in its database record; upgrades read the version and developer key back from
 * that record.
 */
#include "PwaDBusInterface.h"

#include "BusErrors.h"
#include "HandlerReplies.h"

#include "common/CallerLog.h"
#include "common/DisplayText.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "foundation/Png.h"
#include "foundation/UserFileAccess.h"
#include "database/PackageRecord.h"
#include "package/PwaPackage.h"
#include "package/PwaPackageVersion.h"

#include <boost/uuid/random_generator.hpp>
#include <caller/SdbusCallers.h>
#include <boost/uuid/uuid_io.hpp>
#include <launchwright-system/lw_control.h>

using Common::ErrorCode;
using Common::Log;
using Common::LogLevel;
using Core::PKM::PackageDeveloper;

namespace Daemon::PKM::PWA {
namespace {

constexpr const char *InterfaceName = "ru.zyl.PKM.PWA";
const std::string BrowserApplicationId = "ru.zyl.pagecraft";
// The trailing dot matters: "ru.zyl.pagecraft.mail" starts with this prefix, while the browser's
// own id does not and so cannot pass the check in Upgrade.
const std::string BrowserPrefix = BrowserApplicationId + ".";
constexpr const char *FirstVersion = "1.0.0-1";
constexpr const char *NewKeyIdPrefix = "pkm.web.pwa.key.id@";
constexpr const char *NewDeveloperSubgroup = "regular";
constexpr const char *UnknownVersion = "(unknown)";
constexpr std::size_t ApplicationIdBufferSize = 128;

// Throws Common::Error, the type for which runTask reports a failed preparation; other exceptions
// are just logged and answered there.
[[noreturn]] void fail(ErrorCode code, const std::string &message)
{
    throw Common::Error(Common::make_error_code(code), message);
}

// The flag decides, not the text: (false, "red") becomes no value, while (true, "") stays a
// present but empty value, which checkArguments then refuses.
std::optional<std::string> optionalValue(const sdbus::Struct<bool, std::string> &value)
{
    return value.get<0>() ? std::optional(value.get<1>()) : std::nullopt;
}

// Every web application stored by this interface carries this entry, and only web applications do.
Core::PKM::Parameters webApplicationParameters()
{
    // isInstalledWebApplication looks for exactly this key and value, so both places must change
    // together. Upgrades pass the entry as well as installs.
    return Core::PKM::Parameters().withMergedExtraDatabaseData({{"metadata.webpwa", "true"}});
}

// A random UUID gives a new installation its own key id; prepareUpgrade takes the stored one
// instead of calling this.
std::string newDeveloperKeyId()
{
    return NewKeyIdPrefix + boost::uuids::to_string(boost::uuids::random_generator()());
}

// Optional values may be absent, but one that is present must not be empty. The first empty
// argument in the order below is the one named in the error.
void checkArguments(const std::string &scopeUrl, const std::string &appname, const std::string &name,
                    const std::optional<std::string> &splashScreenColor, const std::optional<std::string> &orientation,
                    const std::optional<std::string> &iconMode)
{
    const auto refuseEmpty = [](bool empty, const std::string &what) {
        if (empty)
            fail(ErrorCode::InvalidArguments, "An empty " + what + " is not allowed for PWA installation");
    };
    refuseEmpty(scopeUrl.empty(), "scope URL");
    refuseEmpty(appname.empty(), "application name");
    refuseEmpty(name.empty(), "name");
    refuseEmpty(splashScreenColor && splashScreenColor->empty(), "splash screen color");
    refuseEmpty(orientation && orientation->empty(), "orientation");
    refuseEmpty(iconMode && iconMode->empty(), "icon mode");
}

// Called with the caller's file access rights.
void addIcons(Core::PKM::PwaPackage::Builder &builder, const std::vector<std::string> &iconPaths)
{
    for (const std::string &path : iconPaths) {
        // Tested apart from reading the image, so that a missing file gives FileNotFound and a
        // file that is not a usable PNG gives InvalidArguments.
        if (!Common::Fs::exists(path))
            fail(ErrorCode::FileNotFound,
                 "The path to a non-existent icon was specified: " + Common::displayText(path));
        Common::Png::Size size;
        try {
            size = Common::Png::readSize(path);
        } catch (const Common::Error &e) {
            // The detailed reason goes to the log, while the caller is told just which path was
            // refused.
            Log(LogLevel::Error) << Common::displayText(e.what());
            fail(ErrorCode::InvalidArguments,
                 "The path to an invalid icon was specified: " + Common::displayText(path));
        }
        // The size label comes from the image itself, not from its file name or from anything the
        // caller claims.
        builder.addIcon(Common::Png::sizeToString(size), path);
    }
}

} // namespace

// The name is not checked here; an empty one is refused later by checkArguments. prepareUpgrade
// undoes this step by cutting the prefix off again.
std::string pwaPackageId(const std::string &appname)
{
    return BrowserPrefix + appname;
}

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath, AsyncTaskProcessor &tasks,
                             Core::PKM::Controller &controller, Core::PKM::Notifier notifier)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_tasks(tasks)
    , m_controller(controller)
    , m_notifier(std::move(notifier))
{
    // Comes last because calls can arrive once the object is registered, and the handlers use the
    // members set above.
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    // Done in the destructor body, while the members still exist; they would otherwise be
    // destroyed under an object that is still registered on the bus.
    unregisterLogged(InterfaceName, [this] { unregisterAdaptor(); });
}

void DBusInterface::Install(sdbus::Result<> &&result, std::string scopeUrl, std::string appname, std::string name,
                            std::vector<std::string> permissions, OptionalValue splashScreenColor,
                            OptionalValue orientation, OptionalValue iconMode, std::string dataDirectoryPath,
                            std::vector<std::string> iconPaths)
{
    // This lambda may capture by reference because queueAdmitted runs it before returning. The
    // work it returns runs later on the worker, so that one owns copies of the id, the name and
    // the description. It also holds a bare `this`, so the object must live until the task has
    // run.
    queueAdmitted(std::move(result), [&](const Caller &caller) {
        if (caller.applicationId != BrowserApplicationId)
            fail(ErrorCode::UnauthorizedAccess,
                 "The caller requesting the PWA installation is not the system browser " + BrowserApplicationId);
        const Description description =
            describe(std::move(scopeUrl), std::move(name), std::move(permissions), splashScreenColor, orientation,
                     iconMode, std::move(dataDirectoryPath), std::move(iconPaths), caller.uid);
        return [this, packageId = pwaPackageId(appname), appname, description](const sdbus::Result<> &reply) {
            install(reply, packageId, appname, description);
        };
    });
}

void DBusInterface::Upgrade(sdbus::Result<> &&result, std::string scopeUrl, std::string name,
                            std::vector<std::string> permissions, OptionalValue splashScreenColor,
                            OptionalValue orientation, OptionalValue iconMode, std::string dataDirectoryPath,
                            std::vector<std::string> iconPaths)
{
    queueAdmitted(std::move(result), [&](const Caller &caller) {
        // The package id is the caller's own application id, not an argument, so an application
        // can name no other package to upgrade. The prefix is a first check; prepareUpgrade still
        // requires an installed web application under that id.
        if (!caller.applicationId.starts_with(BrowserPrefix))
            fail(ErrorCode::UnauthorizedAccess, "The caller requesting the update is not a PWA application");
        const Description description =
            describe(std::move(scopeUrl), std::move(name), std::move(permissions), splashScreenColor, orientation,
                     iconMode, std::move(dataDirectoryPath), std::move(iconPaths), caller.uid);
        return [this, packageId = caller.applicationId, description](const sdbus::Result<> &reply) {
            upgrade(reply, packageId, description);
        };
    });
}

template <typename Admit>
void DBusInterface::queueAdmitted(sdbus::Result<> &&result, Admit &&admit)
{
    // A task must be copyable, the pending reply is not.
    auto pending = std::make_shared<sdbus::Result<>>(std::move(result));
    try {
        // The caller must be named here, during the handler, because the message being processed
        // is not available once the task runs on the worker.
        auto work = admit(identifyCaller());
        // The shared pointer keeps the pending reply alive until the task has answered it, after
        // this function has returned.
        m_tasks.push([pending, work] { work(*pending); });
    } catch (const Common::Error &error) {
        // Refused before anything was queued: one line of the caller's few a minute.
        Common::logAboutCaller(LogLevel::Error, ::Caller::senderUser(getObject().getCurrentlyProcessedMessage()), "%1",
                               {error.what()});
        sendReply(InterfaceName, [&] { pending->returnError(toSdbusError(error)); });
    } catch (const std::exception &e) {
        sendReply(InterfaceName, [&] { pending->returnError(Common::Sdbus::toReplyError(e)); });
    }
}

DBusInterface::Description DBusInterface::describe(std::string scopeUrl, std::string name,
                                                   std::vector<std::string> permissions,
                                                   const OptionalValue &splashScreenColor,
                                                   const OptionalValue &orientation, const OptionalValue &iconMode,
                                                   std::string dataDirectoryPath, std::vector<std::string> iconPaths,
                                                   uint32_t callerUid)
{
    // The values are matched to the fields of Description by position. Several neighbours have the
    // same type, so a changed field order would still compile and silently swap them.
    return {std::move(scopeUrl),
            std::move(name),
            std::move(permissions),
            optionalValue(splashScreenColor),
            optionalValue(orientation),
            optionalValue(iconMode),
            std::move(dataDirectoryPath),
            std::move(iconPaths),
            callerUid};
}

// Answered directly on the bus thread, without the queue. A package that has this id but lacks the
// web-application entry counts as not installed.
bool DBusInterface::CheckInstalled(const std::string &appname)
{
    return isInstalledWebApplication(pwaPackageId(appname));
}

DBusInterface::Caller DBusInterface::identifyCaller() const
{
    // Null when no message is being handled, so this works just from within a bus handler.
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    if (!message)
        fail(ErrorCode::UnauthorizedAccess, "Couldn't retrieve currently processed message");
    char applicationId[ApplicationIdBufferSize] = {};
    if (!lw_control_get_app_id_by_pid(static_cast<int>(message->getCredsPid()), applicationId, sizeof applicationId))
        fail(ErrorCode::UnauthorizedAccess, "Failed to retrieve the application ID of the current client");
    // The uid travels with the description to the worker, where buildPackage uses it to look at
    // files with the caller's rights.
    return {applicationId, message->getCredsUid()};
}

void DBusInterface::install(const sdbus::Result<> &result, const std::string &packageId, const std::string &appname,
                            const Description &description)
{
    // The lambdas capture by reference, which holds because runTask calls them before it returns.
    runTask(
        result, [&] { return prepareInstall(packageId, appname, description); },
        [&](const Common::Error &error) {
            m_notifier.notifyInstallFailure(packageId, error);
            installFailed(packageId, error);
        },
        [&](const auto &package) { m_controller.install(package, webApplicationParameters()); });
}

void DBusInterface::upgrade(const sdbus::Result<> &result, const std::string &packageId, const Description &description)
{
    // prepareUpgrade overwrites this through a reference, and the failure handler reads it
    // afterwards. A caller that is not installed is thus reported with the unknown version, while
    // a missing icon is reported with the new version already worked out.
    std::string version = UnknownVersion;
    runTask(
        result, [&] { return prepareUpgrade(packageId, description, version); },
        [&](const Common::Error &error) {
            m_notifier.notifyPrepareUpgradeFailure(packageId, error);
            prepareUpgradeFailed(packageId, version, error);
        },
        [&](const auto &package) { m_controller.upgrade(package, webApplicationParameters()); });
}

std::shared_ptr<Core::PKM::Package> DBusInterface::prepareInstall(const std::string &packageId,
                                                                  const std::string &appname,
                                                                  const Description &description) const
{
    // Checked when the task runs, not when the call arrives, so a package installed in the
    // meantime is seen. Any package under this id blocks the install, web application or not.
    if (m_controller.isPackageInstalled(packageId))
        fail(ErrorCode::InvalidArguments,
             "The PWA package already installed or conflicts with an already installed package: " +
                 Common::displayText(packageId));
    requireBrowser();
    const PackageDeveloper developer(newDeveloperKeyId(), NewDeveloperSubgroup, {});
    return buildPackage(description, appname, FirstVersion, developer);
}

std::shared_ptr<Core::PKM::Package>
DBusInterface::prepareUpgrade(const std::string &packageId, const Description &description, std::string &version) const
{
    // Relies on Upgrade having admitted only ids with the prefix; substr would throw for a shorter
    // id. With the 17 characters of the prefix removed, "ru.zyl.pagecraft.mail" gives "mail".
    const std::string appname = packageId.substr(BrowserPrefix.size());
    if (!isInstalledWebApplication(packageId))
        fail(ErrorCode::UnauthorizedAccess, "The caller requesting the update is not an installed PWA application");
    requireBrowser();
    // Unlike the check above, which turns a failed lookup into false, an exception here reaches
    // runTask and becomes the caller's error.
    const Core::PKM::PackageRecord record = m_controller.getPackage(packageId);
    const auto installedVersion = Core::PKM::recordValue(record, "general.version");
    const auto keyId = Core::PKM::recordValue(record, "certificate.id");
    const auto subgroup = Core::PKM::recordValue(record, "certificate.subgroup");
    if (!installedVersion || !keyId || !subgroup)
        fail(ErrorCode::Internal, "Failed to retrieve information about the installed PWA package");
    // Set before the package is built, so that a failure while building is reported with this
    // version.
    version = Core::PKM::PwaPackageVersion(*installedVersion).increment().toString();
    // Reusing the stored key id and subgroup keeps the developer identity made at install through
    // later upgrades.
    return buildPackage(description, appname, version, PackageDeveloper(*keyId, *subgroup, {}));
}

std::shared_ptr<Core::PKM::Package> DBusInterface::buildPackage(const Description &description,
                                                                const std::string &appname, const std::string &version,
                                                                const PackageDeveloper &developer) const
{
    // Runs before any file is touched, so an empty argument is reported ahead of a missing
    // directory or icon.
    checkArguments(description.scopeUrl, appname, description.name, description.splashScreenColor,
                   description.orientation, description.iconMode);
    Core::PKM::PwaPackage::Builder builder;
    builder.setAppname(appname)
        .setVersion(version)
        .setDeveloper(developer)
        .setScopeUrl(description.scopeUrl)
        .setName(description.name)
        .setSplashScreenColor(description.splashScreenColor)
        .setOrientation(description.orientation)
        .setIconMode(description.iconMode)
        .setDataDirectoryPath(description.dataDirectoryPath)
        .setPermissions(description.permissions)
        .setCallerUid(description.callerUid);
    {
        // Root must neither read for the caller nor tell it about files that the caller cannot see.
        const Common::UserFileAccess callerRights(description.callerUid);
        if (!Common::Fs::exists(description.dataDirectoryPath))
            fail(ErrorCode::FileNotFound, "A non-existent data directory path is not allowed for PWA installation");
        // Must stay inside this block, since the icons are opened here and the caller's rights
        // last only as long as the guard object.
        addIcons(builder, description.iconPaths);
    }
    // The guard is gone by now; the builder knows whose files these are through setCallerUid.
    return builder.build();
}

void DBusInterface::requireBrowser() const
{
    // Needed even though the browser itself asks for installs: it may have been removed while the
    // task waited in the queue.
    if (!m_controller.isPackageInstalled(BrowserApplicationId))
        fail(ErrorCode::PackageNotExist,
             "A system browser that supports PWA (" + BrowserApplicationId + ") is not installed");
}

bool DBusInterface::isInstalledWebApplication(const std::string &packageId) const
{
    try {
        // A record without the entry gives an empty value, which compares unequal to "true", so
        // ordinary packages yield false.
        return Core::PKM::recordValue(m_controller.getPackage(packageId), "metadata.webpwa") == "true";
    } catch (...) {
        // A lookup that throws counts as not installed: CheckInstalled answers false instead of an
        // error, and an upgrade is refused as unauthorized.
        return false;
    }
}

// What fails before the controller is reported here; what fails in it the controller reports itself.
template <typename Prepare, typename ReportFailure, typename Operation>
void DBusInterface::runTask(const sdbus::Result<> &result, Prepare &&prepare, ReportFailure &&reportFailure,
                            Operation &&operation)
{
    const auto replyError = [&](const sdbus::Error &error) {
        sendReply(InterfaceName, [&] { result.returnError(error); });
    };
    // Declared outside the two try blocks, which are kept apart so that reportFailure covers
    // preparation alone. With a single block, an error from the controller would be reported a
    // second time here.
    std::shared_ptr<Core::PKM::Package> package;
    try {
        package = prepare();
    } catch (const Common::Error &error) {
        reportFailure(error);
        replyError(toSdbusError(error));
        return;
    } catch (const std::exception &e) {
        // An exception of another type carries no Common::Error to hand to reportFailure, so it is
        // logged and answered without a notification or signal.
        Log(LogLevel::Error) << Common::displayText(e.what());
        replyError(Common::Sdbus::toReplyError(e));
        return;
    }
    try {
        operation(package);
        // Sent after the controller operation has returned, so a successful reply means that the
        // operation did not throw.
        sendReply(InterfaceName, [&] { result.returnResults(); });
    } catch (const Common::Error &error) {
        replyError(toSdbusError(error));
    } catch (const std::exception &e) {
        Log(LogLevel::Error) << Common::displayText(e.what());
        replyError(Common::Sdbus::toReplyError(e));
    }
}

} // namespace Daemon::PKM::PWA
