#pragma once

#include <string>

namespace Common {

/// Who a D-Bus caller is: its unique bus name, the executable that the platform's identification
/// service names for it, that service's identity detail, and the application id the executable
/// carries in its "security.appid" attribute.
class DBusClient {
public:
    /// Which bus the identification service is asked on; any non-zero value counts as SessionBus.
    enum BusKind : int {
        SystemBus = 0,
        SessionBus = 1,
    };

    /// Nobody: every field empty.
    DBusClient() = default;
    DBusClient(std::string busName, std::string executablePath, std::string identityDetail, std::string applicationId);

    /// Throws Common::Error: Internal "Couldn't identify the client: <name>" when the service
    /// cannot answer, the file-system error when the executable carries no application id.
    static DBusClient fromBusName(std::string busName, BusKind kind);

    const std::string &busName() const { return m_busName; }
    const std::string &executablePath() const { return m_executablePath; }
    const std::string &identityDetail() const { return m_identityDetail; }
    const std::string &applicationId() const { return m_applicationId; }
    /// The application id followed by ".PKM.Connection".
    const std::string &connectionName() const { return m_connectionName; }

    /// The same program: same executable and identity detail, whatever the bus name.
    bool operator==(const DBusClient &other) const;

    /// The five fields in declaration order, for Boost.Serialization archives.
    template <typename Archive>
    void serialize(Archive &archive, unsigned /*version*/)
    {
        archive &m_busName &m_executablePath &m_identityDetail &m_applicationId &m_connectionName;
    }

private:
    std::string m_busName;
    std::string m_executablePath;
    std::string m_identityDetail;
    std::string m_applicationId;
    std::string m_connectionName;
};

} // namespace Common
