/*
 * Serves one allow-list's two properties on D-Bus by forwarding reads and writes to the Whitelist
 * it refers to. A write passes checkWriter first, then changes the list, and is announced once the
 * new value is in force. Exceptions from the list are turned into D-Bus errors here, so that a
 * client can tell a rejected value from a journal failure.
 */
#include "WhitelistAdaptor.h"

#include "DeviceAdaptors.h"
#include "Log.h"
#include "Whitelist.h"

#include <caller/SdbusCallers.h>
#include <stdexcept>

namespace DevicePortgate {

namespace {
constexpr const char *AccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char *InvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char *PortgateError = "ru.talvoros.Portgate1.Error";
} // namespace

WhitelistAdaptor::WhitelistAdaptor(sdbus::IConnection &connection, std::string objectPath,
                                   DevicePortgate::Whitelist &whitelist)
    : AdaptorInterfaces(connection, std::move(objectPath))
    , m_whitelist(whitelist)
{
    registerAdaptor();
}

WhitelistAdaptor::~WhitelistAdaptor()
{
    // Has to happen in this destructor, while the overrides and m_whitelist still exist for a call
    // that arrives late.
    unregisterAdaptor();
}

bool WhitelistAdaptor::Enabled()
{
    return m_whitelist.enabled();
}

void WhitelistAdaptor::Enabled(const bool &value)
{
    checkWriter();
    try {
        m_whitelist.setEnabled(value);
    } catch (const sdbus::Error &) {
        // The flag kept its old value, so nothing is announced and the error goes out under its
        // own name.
        throw;
    } catch (const std::exception &error) {
        throw sdbus::Error(PortgateError, error.what());
    }
    announce("Enabled");
}

std::vector<std::map<uint32_t, std::vector<std::string>>> WhitelistAdaptor::Whitelist()
{
    WireRuleList result;
    for (const Rule &rule : m_whitelist.rules())
        result.push_back(toWire(rule));
    return result;
}

void WhitelistAdaptor::Whitelist(const std::vector<std::map<uint32_t, std::vector<std::string>>> &value)
{
    checkWriter();
    try {
        RuleList rules;
        for (const WireRule &rule : value)
            rules.push_back(fromWire(rule));
        m_whitelist.setRules(rules);
    } catch (const sdbus::Error &error) {
        // The new rules are in force and saved; only the journal did not record them.
        logCallerWarning(0, "Failed to set whitelist %1", {error.getMessage()});
        // The property did change, so clients that cache it must hear of it although the call
        // fails.
        announce("Whitelist");
        throw sdbus::Error(PortgateError, error.getMessage());
    } catch (const std::exception &error) {
        logCallerWarning(0, "Failed to set whitelist %1", {error.what()});
        // Nothing was changed on this path, hence no signal. sdbus::Error is itself a
        // std::exception, so its handler has to stand first.
        throw sdbus::Error(InvalidArgs, error.what());
    }
    announce("Whitelist");
}

void WhitelistAdaptor::checkWriter() const
{
    // Without a message in progress there is no sender to identify, and the write is refused as
    // for a non-root uid.
    const sdbus::Message *message = getObject().getCurrentlyProcessedMessage();
    if (!message || callersOf(getObject().getConnection()).identifyNow(message->getSender()).credentials.uid != 0)
        throw sdbus::Error(AccessDenied, "Only root may change the whitelist");
}

void WhitelistAdaptor::announce(const char *property)
{
    emitPropertiesChangedSignal(ru::talvoros::DevicePortgate1::UsbManager_adaptor::INTERFACE_NAME, {property});
}

} // namespace DevicePortgate
