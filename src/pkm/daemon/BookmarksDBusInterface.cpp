#include "BookmarksDBusInterface.h"

#include "BusErrors.h"
#include "HandlerReplies.h"

#include "common/CallerLog.h"
#include "foundation/DBusUserManager.h"
#include "foundation/Error.h"
#include "common/Log.h"
#include "foundation/SystemUsers.h"
#include "package/Bookmark.h"

#include <caller/SdbusCallers.h>

using Common::Log;
using Common::LogLevel;

namespace Daemon::PKM::Bookmarks {
namespace {

constexpr const char *InterfaceName = "ru.zyl.PKM.Bookmarks";

[[noreturn]] void fail(Common::ErrorCode code, const std::string &message)
{
    throw Common::Error(Common::make_error_code(code), message);
}

// Every failure is answered in the interface's own names: a failure that is not the package
// manager's own (the user manager's bus error) is an internal one. Its text is a line of the
// caller's few a minute.
template <typename Request>
auto answered(const sdbus::IObject &object, Request &&request)
{
    try {
        return request();
    } catch (const Common::Error &error) {
        Common::logAboutCaller(LogLevel::Error, Caller::senderUser(object.getCurrentlyProcessedMessage()), "%1",
                               {error.what()});
        throw toBookmarksSdbusError(error);
    } catch (const std::exception &e) {
        Common::logAboutCaller(LogLevel::Error, Caller::senderUser(object.getCurrentlyProcessedMessage()), "%1",
                               {e.what()});
        throw toBookmarksSdbusError(Common::Error(Common::make_error_code(Common::ErrorCode::Internal), e.what()));
    }
}

} // namespace

DBusInterface::DBusInterface(sdbus::IConnection &connection, std::string objectPath)
    : AdaptorInterfaces(connection, std::move(objectPath))
{
    registerAdaptor();
}

DBusInterface::~DBusInterface()
{
    unregisterLogged(InterfaceName, [this] { unregisterAdaptor(); });
}

void DBusInterface::Create(const std::string &url, const std::string &name, const std::string &icon)
{
    answered(getObject(), [&] { Core::PKM::Bookmark(url, name, icon).write(admittedUserName()); });
}

bool DBusInterface::CheckExists(const std::string &url)
{
    return answered(getObject(), [&] { return Core::PKM::Bookmark(url).exists(admittedUserName()); });
}

std::string DBusInterface::admittedUserName() const
{
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    if (!message)
        fail(Common::ErrorCode::UnauthorizedAccess, "Couldn't retrieve currently processed message");
    const Common::DBusUserManager userManager;
    // The id is asked once, so that the user admitted is the user whose home is written.
    const uint32_t currentUser = userManager.currentUserId();
    const uid_t caller = message->getCredsUid();
    const auto root = Common::rootUser();
    if (caller != currentUser && !(root && root->id == caller))
        fail(Common::ErrorCode::UnauthorizedAccess,
             "Unauthorized access attempt from the sender: " + message->getSender());
    const auto user = Common::userById(currentUser);
    if (!user)
        fail(Common::ErrorCode::Internal, "Couldn't retrieve current user name");
    return user->name;
}

} // namespace Daemon::PKM::Bookmarks
