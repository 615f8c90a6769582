/*
 * Serves the trusted-sources controller as a bus object. A method call is checked on the bus
 * thread where it is restricted, then its work and pending reply go to `m_tasks`, whose worker
 * calls the controller and answers. Properties skip the queue and use the controller directly.
 * Failures on either path are logged under the caller's user and turned into bus errors by
 * `loggedReplyError`. Changes travel the other way: the controller's events are sent out as bus
 * signals.
 */
#include "TrustedSourcesDBusInterface.h"

#include "BusErrors.h"
#include "HandlerReplies.h"
#include "ProcessInstances.h"

#include "common/CallerLog.h"
#include "foundation/Error.h"
#include "common/Log.h"
#include "foundation/SystemUsers.h"
#include "trustedsources/ErrorCode.h"

#include <algorithm>
#include <caller/SdbusCallers.h>
#include <functional>
#include <unistd.h>
#include <memory>

namespace Daemon::TrustedSources {
namespace {

using Core::TrustedSources::ErrorCode;
using Core::TrustedSources::Source;

Common::Error trustedSourcesError(ErrorCode code, const std::string &text)
{
    return {Core::TrustedSources::make_error_code(code), text};
}

// The error reply of a failed request of `user`. Its own text goes to the log only, as a line of
// the caller's few a minute, as it may hold a caller's text ("Source doesn't exist (keyid=...)");
// whatever is not the package manager's error (a bus failure below the controller) is answered as
// Internal.
sdbus::Error loggedReplyError(std::optional<uid_t> user, const std::exception &failure)
{
    Common::logAboutCaller(Common::LogLevel::Error, user, "%1", {failure.what()});
    if (const auto *error = dynamic_cast<const Common::Error *>(&failure))
        return toTrustedSourcesSdbusError(*error);
    return toTrustedSourcesSdbusError(trustedSourcesError(ErrorCode::Internal, failure.what()));
}

// A missing `ShowPrompt`, or one that is not a bool, counts as true, so the prompt is left out
// only when the caller explicitly sends false.
bool showPromptOf(const std::map<std::string, sdbus::Variant> &parameters)
{
    const auto found = parameters.find("ShowPrompt");
    if (found == parameters.end() || !found->second.containsValueOfType<bool>())
        return true;
    return found->second.get<bool>();
}

// The groups are asked for only when the administrators' group exists.
bool isAdministrator(const std::function<std::vector<gid_t>()> &callerGroups)
{
    const auto group = Common::administratorGroup();
    if (!group)
        return false;
    const std::vector<gid_t> groups = callerGroups();
    return std::find(groups.begin(), groups.end(), group->id) != groups.end();
}

bool isRoot(uid_t callerId)
{
    // If no root user can be looked up, nobody counts as root and the check fails closed.
    const auto root = Common::rootUser();
    return root && root->id == callerId;
}

std::vector<gid_t> ownGroups()
{
    // The first `getgroups` call, with size 0, only returns the count; the second fills the
    // buffer, and the outer resize trims it to what was written. A failure returns -1, which `max`
    // turns into 0, so the result is then an empty list that matches no group.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    return groups;
}

} // namespace

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath)
    : DBusInterface(connection, std::move(objectPath), getTrustedSourcesDatabase(), getTrustedSourcesPrompter(),
                    getUserManager())
{
}

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath,
                             Core::TrustedSources::IDatabase &database, Core::TrustedSources::IPrompter &prompter,
                             Common::IUserManager &userManager)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_controller(database, prompter, userManager)
{
    // Done in the constructor body, when the controller and the task queue already exist, because
    // calls can arrive once the object is registered.
    registerAdaptor();
    subscribeToControllerEvents();
}

DBusInterface::~DBusInterface()
{
    // Runs before the members are destroyed, so the object is off the bus before its queue and
    // then its controller go away.
    unregisterLogged(INTERFACE_NAME, [this] { unregisterAdaptor(); });
}

void DBusInterface::AddSource(sdbus::Result<> &&result, WireSource source, Parameters parameters)
{
    // The properties of the source are not read: which packages belong to it is the store's matter.
    queue(Callers::Root, std::move(result),
          [this, source = Source{source.get<0>(), source.get<1>(), {}},
           showPrompt = showPromptOf(parameters)](const sdbus::Result<> &reply) {
              m_controller.addSource(source, showPrompt);
              reply.returnResults();
          });
}

void DBusInterface::RemoveSource(sdbus::Result<> &&result, std::string sourceKeyID, Parameters)
{
    // Removal is open to administrators as well, while adding, binding and unbinding need root.
    // The parameters are ignored.
    queue(Callers::AdministratorsOrRoot, std::move(result),
          [this, keyId = std::move(sourceKeyID)](const sdbus::Result<> &reply) {
              m_controller.removeSource(keyId);
              reply.returnResults();
          });
}

void DBusInterface::GetSourceList(sdbus::Result<std::vector<WireSource>> &&result)
{
    // Uses the overload of `queue` without a caller check, so listing the sources is not
    // restricted here; it still waits its turn behind the changes queued earlier.
    queue(std::move(result), [this](const sdbus::Result<std::vector<WireSource>> &reply) {
        std::vector<WireSource> sources;
        for (const Source &source : m_controller.sources())
            sources.push_back(Core::TrustedSources::toWireSource(source));
        reply.returnResults(sources);
    });
}

void DBusInterface::BindPackageToSource(sdbus::Result<> &&result, std::string packageID, std::string sourceKeyID)
{
    queue(Callers::Root, std::move(result),
          [this, packageId = std::move(packageID), keyId = std::move(sourceKeyID)](const sdbus::Result<> &reply) {
              m_controller.bindPackageToSource(packageId, keyId);
              reply.returnResults();
          });
}

void DBusInterface::UnbindPackageFromSource(sdbus::Result<> &&result, std::string packageID)
{
    queue(Callers::Root, std::move(result), [this, packageId = std::move(packageID)](const sdbus::Result<> &reply) {
        m_controller.unbindPackageFromSource(packageId);
        reply.returnResults();
    });
}

bool DBusInterface::MissingSourceAllowed()
{
    // Reading is not restricted by `checkCapability`; only writing is. The same holds for the
    // other flag.
    return readProperty([this] { return m_controller.missingSourceAllowed(); });
}

void DBusInterface::MissingSourceAllowed(const bool &value)
{
    writeProperty([this, value] { m_controller.setMissingSourceAllowed(value); });
}

bool DBusInterface::WebPwaSourceAllowed()
{
    return readProperty([this] { return m_controller.webPwaSourceAllowed(); });
}

void DBusInterface::WebPwaSourceAllowed(const bool &value)
{
    writeProperty([this, value] { m_controller.setWebPwaSourceAllowed(value); });
}

std::optional<uid_t> DBusInterface::callerUser() const
{
    // This depends on the message being processed at the moment, so it has to be called on the bus
    // thread during the call and not from a queued task.
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    // The daemon's own client is known without asking the bus.
    if (message && !m_ownClient.empty() && message->getSender() == m_ownClient)
        return ::geteuid();
    return Caller::senderUser(message);
}

void DBusInterface::checkCapability(Callers callers)
{
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    if (!message)
        throw trustedSourcesError(ErrorCode::UnauthorizedAccess, "Couldn't retrieve currently processed message");
    // The bus sets the sender, so no other connection can pass for the daemon's own.
    const bool own = !m_ownClient.empty() && message->getSender() == m_ownClient;
    // Wrapped in a function so that the groups are fetched only if `isAdministrator` needs them,
    // which is never the case for a root-only operation.
    const auto groups = [own, message] { return own ? ownGroups() : message->getCredsSupplementaryGids(); };
    if (callers == Callers::AdministratorsOrRoot && isAdministrator(groups))
        return;
    // Reached for root-only operations and for callers outside the administrators' group. For
    // example, a user with id 1000 in that group may remove a source through the test above, but
    // fails here when adding one.
    if (isRoot(own ? ::geteuid() : message->getCredsUid()))
        return;
    throw trustedSourcesError(ErrorCode::UnauthorizedAccess,
                              "Unauthorized access attempt from the sender: " + message->getSender());
}

template <typename... Results, typename Work>
void DBusInterface::queue(Callers callers, sdbus::Result<Results...> &&result, Work &&work)
{
    try {
        // The check comes before `result` is moved on, so a refusal can still be answered through
        // it.
        checkCapability(callers);
    } catch (const std::exception &refusal) {
        result.returnError(loggedReplyError(callerUser(), refusal));
        return;
    }
    queue(std::move(result), std::forward<Work>(work));
}

template <typename... Results, typename Work>
void DBusInterface::queue(sdbus::Result<Results...> &&result, Work &&work)
{
    // A task must be copyable, the pending reply is not.
    auto reply = std::make_shared<sdbus::Result<Results...>>(std::move(result));
    // The caller's user is looked up while the lambda is being built, still on the bus thread; by
    // the time the worker runs the task, that message is no longer the current one.
    m_tasks.push([reply, user = callerUser(), work = std::forward<Work>(work)] {
        try {
            work(*reply);
        } catch (const std::exception &failure) {
            // The reply is still held by the task, so work that throws before answering gets its
            // error sent here and the caller is not left waiting.
            reply->returnError(loggedReplyError(user, failure));
        }
    });
}

// Version 1.2 of the bus library aborts on anything but its own error leaving a property callback.
template <typename Read>
bool DBusInterface::readProperty(Read &&read)
{
    try {
        return read();
    } catch (const std::exception &failure) {
        throw loggedReplyError(callerUser(), failure);
    }
}

template <typename Write>
void DBusInterface::writeProperty(Write &&write)
{
    try {
        // Checked inside the try block so that a refusal, too, leaves as a bus error. It throws
        // before `write` runs, so a refused caller changes nothing.
        checkCapability(Callers::AdministratorsOrRoot);
        write();
    } catch (const std::exception &failure) {
        throw loggedReplyError(callerUser(), failure);
    }
}

void DBusInterface::subscribeToControllerEvents()
{
    using Core::TrustedSources::toBareWireSource;
    using Core::TrustedSources::toWireSource;
    // An added source is announced in the bare wire form, whereas removed and changed ones go out
    // in the same form that `GetSourceList` returns.
    m_controller.sourceAdded.connect(
        [this](const Source &source) { emitGuarded([&] { emitSourceAdded(toBareWireSource(source)); }); });
    m_controller.sourceRemoved.connect(
        [this](const Source &source) { emitGuarded([&] { emitSourceRemoved(toWireSource(source)); }); });
    m_controller.sourceChanged.connect(
        [this](const Source &source) { emitGuarded([&] { emitSourceChanged(toWireSource(source)); }); });
    m_controller.missingSourceAllowedChanged.connect([this](bool) { emitFlagChanged("MissingSourceAllowed"); });
    m_controller.webPwaSourceAllowedChanged.connect([this](bool) { emitFlagChanged("WebPwaSourceAllowed"); });
}

// The notice carries the value that the property's read gives when it is sent.
void DBusInterface::emitFlagChanged(const char *property)
{
    emitGuarded([&] { getObject().emitPropertiesChangedSignal(INTERFACE_NAME, {property}); });
}

// A signal that cannot be sent must not undo or fail the change it reports.
template <typename Emit>
void DBusInterface::emitGuarded(Emit &&emit)
{
    try {
        // Only bus errors are swallowed; any other exception, such as one from converting the
        // source, passes on to the controller's event.
        emit();
    } catch (const sdbus::Error &error) {
        Common::Log(Common::LogLevel::Error) << error.getMessage();
    }
}

} // namespace Daemon::TrustedSources
