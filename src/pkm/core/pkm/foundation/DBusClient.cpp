/*
 * Turns a D-Bus bus name into a description of the program behind it. fromBusName first asks the
 * identification service for the executable path and identity detail, then reads the application
 * id from an extended attribute of that executable. The constructor derives the connection name
 * from that id. Each identification opens its own connection.
 */
#include "foundation/DBusClient.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/SdbusCompat.h"
#include "foundation/SessionBus.h"

#include <ru.zyl.am.Identify_proxy.h>
#include <unistd.h>
#include <utility>

namespace Common {
namespace {

constexpr const char *ServiceName = "ru.zyl.am";
constexpr const char *ObjectPath = "/ru/zyl/am";
constexpr const char *ApplicationIdAttribute = "security.appid";

using IdentifyClient = Sdbus::Client<ru::zyl::am::Identify_proxy>;

// A process running as root has no session bus of its own: it takes the current user's.
std::unique_ptr<sdbus::IConnection> connectionFor(DBusClient::BusKind kind)
{
    if (kind == DBusClient::SystemBus)
        return sdbus::createSystemBusConnection();
    if (::getuid() == 0)
        return connectToSessionBus(SessionBusUser::CurrentUser);
    return sdbus::createSessionBusConnection();
}

// Opening the connection and making the call share one try block, so an sdbus::Error from either
// becomes the same Internal error.
std::pair<std::string, std::string> identify(const std::string &busName, DBusClient::BusKind kind)
{
    try {
        IdentifyClient client(connectionFor(kind), ServiceName, ObjectPath);
        auto [executablePath, identityDetail] = client.IdentifyByBusName(busName);
        return {std::move(executablePath), std::move(identityDetail)};
    } catch (const sdbus::Error &) {
        throw Error(make_error_code(ErrorCode::Internal), "Couldn't identify the client: " + busName);
    }
}

} // namespace

// The connection name is built from the member, as the parameter has been moved from by then. This
// relies on m_applicationId being declared before m_connectionName.
DBusClient::DBusClient(std::string busName, std::string executablePath, std::string identityDetail,
                       std::string applicationId)
    : m_busName(std::move(busName))
    , m_executablePath(std::move(executablePath))
    , m_identityDetail(std::move(identityDetail))
    , m_applicationId(std::move(applicationId))
    , m_connectionName(m_applicationId + ".PKM.Connection")
{
}

DBusClient DBusClient::fromBusName(std::string busName, BusKind kind)
{
    auto [executablePath, identityDetail] = identify(busName, kind);
    // The path must be read before the return statement moves it away.
    std::string applicationId = Fs::getExtendedAttribute(executablePath, ApplicationIdAttribute);
    return DBusClient(std::move(busName), std::move(executablePath), std::move(identityDetail),
                      std::move(applicationId));
}

// Two default-constructed clients compare equal, as their compared fields are empty.
bool DBusClient::operator==(const DBusClient &other) const
{
    return m_executablePath == other.m_executablePath && m_identityDetail == other.m_identityDetail;
}

} // namespace Common
