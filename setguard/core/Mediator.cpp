/*
 * Connects the bus objects to the configuration manager. Requests arrive through three controller
 * interfaces, for the administrator, the package hooks and the applications, and go on to the one
 * manager, which does the validating and storing. When the manager reports an application added or
 * removed, the registry of per-application objects is changed to match. Construction puts the
 * objects on the connection, and run() then serves them.
 */
#include "core/Mediator.h"

#include "core/ConfigOperation.h"
#include "core/Error.h"
#include "dbus/admin/DBusInterface.h"
#include "dbus/pkmhooks/DBusInterface.h"

namespace Setguard::Core {

// Members are initialised in the order of their declaration: the connection and the manager come
// first because the objects after them are built from both. The parameters are moved from by then,
// so the later initialisers use the members.
Mediator::Mediator(std::unique_ptr<TimedConnection> connection, std::unique_ptr<IConfigManager> configManager,
                   const ObjectRegistryFactory &makeObjectRegistry, const std::string &managementAccount)
    : m_connection(std::move(connection))
    , m_configManager(std::move(configManager))
    , m_admin(std::make_unique<DBus::Admin::DBusInterface>(m_connection->connection(), "/ru/zyl/Setguard/Admin1", *this,
                                                           m_connection->callers(), managementAccount))
    , m_hooks(std::make_unique<DBus::PkmHooks::DBusInterface>(m_connection->connection(), "/ru/zyl/PKM/Hooks", *this,
                                                              m_connection->callers()))
    , m_applications(makeObjectRegistry(*m_connection, *this, m_configManager->applications()))
{
    m_connection->watch(*m_admin);
    m_connection->watch(*m_hooks);
}

Mediator::~Mediator()
{
    // The registry goes first, while the connection and this controller that it was given still
    // exist. The other two objects are unwatched while they are alive, and the connection,
    // declared first, is destroyed last.
    m_applications.reset();
    m_connection->unwatch(*m_hooks);
    m_connection->unwatch(*m_admin);
}

void Mediator::run()
{
    m_connection->run();
}

void Mediator::onInstall(const std::string &applicationId)
{
    // An application gets its bus object only when the manager returns true; on false or an
    // exception the registry is untouched.
    if (m_configManager->addApplication(applicationId))
        m_applications->add(applicationId);
}

void Mediator::onRemove(const std::string &applicationId)
{
    bool removed = false;
    try {
        removed = m_configManager->removeApplication(applicationId);
    } catch (const std::exception &) {
        // An application that has left the list goes off the bus too, whatever of its stored
        // values could not be deleted.
        if (!m_configManager->isManaged(applicationId))
            m_applications->remove(applicationId);
        // Rethrown so that the caller still learns of the failure, even when the object was taken
        // off the bus.
        throw;
    }
    if (removed)
        m_applications->remove(applicationId);
}

void Mediator::onUpgrade(const std::string &applicationId)
{
    m_configManager->upgradeApplication(applicationId);
}

std::vector<std::string> Mediator::getApplications()
{
    return m_configManager->applications();
}

Types::Managed::Config Mediator::getConfiguration(const std::string &applicationId, const int &userId)
{
    return m_configManager->getConfiguration(applicationId, userIdFromBus(userId));
}

void Mediator::changeConfiguration(const std::string &applicationId, const int &userId, Types::Initiator initiator,
                                   Types::Mini::Config configuration)
{
    m_configManager->changeConfiguration(applicationId, std::move(configuration), initiator, userIdFromBus(userId));
    // Reached only when the change went through, since a refused one leaves by exception; the
    // signal therefore does not announce a change that failed.
    m_applications->emitConfigurationChanged(applicationId);
}

void Mediator::changeConfiguration(const std::string &applicationId, std::optional<uid_t> user,
                                   Types::Mini::Config configuration)
{
    // The initiator is fixed to User here, so a request from an application cannot pass as an
    // administrator's. An empty user means the current one.
    m_configManager->changeConfiguration(applicationId, std::move(configuration), Types::Initiator::User, user);
}

Types::Mini::Config Mediator::getConfiguration(const std::string &applicationId, std::optional<uid_t> user)
{
    // Stands outside the try block so that the manager's own errors keep their codes; only a
    // failure of the reduction becomes Internal.
    const auto schema = m_configManager->getConfiguration(applicationId, user);
    try {
        return ConfigOperation::reduce(schema);
    } catch (const std::exception &e) {
        throw Error(ErrorCode::Internal, std::string("Failed to get configuration: ") + e.what());
    }
}

} // namespace Setguard::Core
